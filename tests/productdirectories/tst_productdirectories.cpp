// Product and resource folders, in a private overlay of / (root, with a group
// "admin" that the test adds). Each row lays out folders and files under its
// own base folder, runs one operation as root (here) or as "nobody" (this
// program again, as that user), and checks the result code, standard error,
// the process log and what the folders look like afterwards.
//
// Rights for "nobody" come from a stand-in for pkexec: "grant" runs the
// privileged helper as root, "deny" refuses, and "powerless" grants but runs
// the helper as nobody, so every privileged tool starts and then fails.
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/MeridonInstallUtils.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/PrivateRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QMessageBox>
#include <QFile>
#include <functional>
#include <optional>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kRecord[] = "/tmp/meridon-elevation-requests";
const char kPowerless[] = "/tmp/meridon-elevation-powerless";
// Each test function and row gets its own base folder below this one; see base().
const char kTestRoot[] = "/tmp/productdirectories";

// Outcome of one operation: its result, everything written to standard error, and the log text
// written while it ran. code stays -1 until capture sets it.
struct Outcome {
    int code = -1;
    QString err;
    QString log;
};

// The log of this process, opened once; each call takes what was written since the last.
QString newLogText()
{
    // Static, so the log is opened once per process; each readAll then goes on from where the last
    // one stopped.
    static QFile* log = nullptr;
    if (!log) {
        // The pid is part of the name, so the root parent and the child run as nobody each write
        // their own log.
        const QString path = QStringLiteral("/tmp/productdirectories-log-%1").arg(getpid());
        // On failure the pointer stays null and an empty string is returned, so the next call
        // tries again.
        if (!OpenMacLog(path.toLocal8Bit().constData()))
            return QString();
        log = new QFile(path);
        log->open(QIODevice::ReadOnly);
    }
    return QString::fromUtf8(log->readAll());
}

// First drains the log, so o.log holds only what the operation wrote. Then it points descriptor 2
// at a temporary file for the length of the call and restores it afterwards.
Outcome capture(const std::function<int()>& operation)
{
    Outcome o;
    newLogText();
    // Flushed before the swap, so output buffered earlier does not land in the file.
    fflush(stderr);
    char path[] = "/tmp/productdirectories-stderr.XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(2);
    // From here on, anything written to descriptor 2 goes to the file. That includes a tool
    // started with this standard error, which is how its messages, such as "Permission denied",
    // reach o.err.
    dup2(fd, 2);
    o.code = operation();
    // Flushed again, so output still held in the stdio buffer reaches the file before it is read.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    QFile f(QString::fromLatin1(path));
    f.open(QIODevice::ReadOnly);
    o.err = QString::fromUtf8(f.readAll());
    // The descriptor is closed only after the file has been read, and the file is then unlinked,
    // so no temporary file is left in /tmp.
    close(fd);
    unlink(path);
    // Takes only what was logged since the drain at the start.
    o.log = newLogText();
    return o;
}

// Returns uid_t(-1) for an unknown name; lay passes this to chown, which then leaves the owner as
// it is.
uid_t userId(const QString& name)
{
    const passwd* p = getpwnam(name.toLocal8Bit().constData());
    return p ? p->pw_uid : uid_t(-1);
}

// Returns gid_t(-1) for an unknown name; chown then leaves the group as it is.
gid_t groupId(const QString& name)
{
    const group* g = getgrnam(name.toLocal8Bit().constData());
    return g ? g->gr_gid : gid_t(-1);
}

// Falls back to the number, so describe stays comparable for ids that have no entry.
QString userName(uid_t uid)
{
    const passwd* p = getpwuid(uid);
    return p ? QString::fromLocal8Bit(p->pw_name) : QString::number(uid);
}

// Falls back to the number when the gid has no entry.
QString groupName(gid_t gid)
{
    const group* g = getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}

// "dir|NAME|MODE|OWNER|GROUP", "file|NAME|OWNER|GROUP" or "none|NAME"; NAME is under the base folder.
QString describe(const QString& path)
{
    struct stat st;
    // lstat describes a link itself: a link is not S_ISDIR, so it shows as "file|".
    if (lstat(path.toLocal8Bit().constData(), &st) != 0)
        return QStringLiteral("none");
    const QString who = userName(st.st_uid) + QLatin1Char('|') + groupName(st.st_gid);
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("dir|%1|").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')) + who;
    return QStringLiteral("file|") + who;
}

// Every entry under folder, links not followed: type, mode, owner, group and
// a link's target. Two snapshots differ where anything was made or changed.
QMap<QString, QString> snapshot(const QString& folder)
{
    QMap<QString, QString> entries;
    // Hidden and System also list dot entries and links whose target is missing. Without the
    // FollowSymlinks flag, QDirIterator does not descend through links.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (lstat(path.toLocal8Bit().constData(), &st) != 0)
            continue;
        // The key is relative to folder. The value holds the whole st_mode in octal (type
        // included), the uid, the gid and the link target (empty for anything else), so a change
        // in any of them makes two snapshots differ.
        entries.insert(path.mid(folder.size() + 1), QStringLiteral("%1 %2 %3 %4")
                                                        .arg(st.st_mode, 0, 8)
                                                        .arg(st.st_uid)
                                                        .arg(st.st_gid)
                                                        .arg(QFileInfo(path).symLinkTarget()));
    }
    return entries;
}

// What differs between two snapshots, one line each.
QStringList changes(const QMap<QString, QString>& before, const QMap<QString, QString>& after)
{
    QStringList found;
    // Every value contains spaces, so the empty string that after.value returns for a missing key
    // always counts as a change, and it is reported as "gone".
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.value(it.key()) != it.value())
            found << it.key() + QStringLiteral(": ") + it.value() + QStringLiteral(" -> ") + after.value(it.key(), QStringLiteral("gone"));
    }
    // Keys only in after are reported as new. For example, a made folder gives a line such as
    // "realQ/DOVO300: new 40775 …".
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            found << it.key() + QStringLiteral(": new ") + it.value();
    }
    return found;
}

// Makes one entry under base: "dir|NAME|MODE|OWNER|GROUP" with an octal MODE,
// "file|NAME|OWNER|GROUP", or "link|NAME|TARGET|OWNER". Any other kind, or any failing step,
// returns false.
bool lay(const QString& base, const QString& entry)
{
    const QStringList f = entry.split(QLatin1Char('|'));
    const QString path = base + QLatin1Char('/') + f.value(1);
    const QByteArray p = path.toLocal8Bit();
    if (f[0] == QLatin1String("dir")) {
        // chmod after mkpath sets the exact mode whatever the umask is, set-group-id included, for
        // example 2755. Parents that mkpath creates on the way keep their default mode and owner.
        if (!QDir().mkpath(path) || chmod(p.constData(), f[2].toUInt(nullptr, 8)) != 0)
            return false;
        return chown(p.constData(), userId(f[3]), groupId(f[4])) == 0;
    }
    if (f[0] == QLatin1String("link")) {
        // link|NAME|TARGET|OWNER: TARGET under the base folder, the link the OWNER's.
        const QByteArray target = (base + QLatin1Char('/') + f.value(2)).toLocal8Bit();
        // The target is an absolute path under base. lchown changes the link itself, not what it
        // leads to, and leaves the link's group as it is.
        return symlink(target.constData(), p.constData()) == 0 && lchown(p.constData(), userId(f.value(3)), gid_t(-1)) == 0;
    }
    if (f[0] == QLatin1String("file")) {
        QFile file(path);
        // Creates or truncates an empty file; only its owner and group matter.
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.close();
        return chown(p.constData(), userId(f[2]), groupId(f[3])) == 0;
    }
    return false;
}

int elevationRequests()
{
    QFile f(QString::fromLatin1(kRecord));
    // Like the count in the dialog test: one newline for each request, and 0 without a file.
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
}

// Row tags contain spaces and punctuation. Each character that is not a letter or digit becomes
// '_', so "root: fixup of a missing path" becomes "root__fixup_of_a_missing_path".
QString sanitized(const char* tag)
{
    QString s = QString::fromUtf8(tag);
    for (QChar& c : s) {
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    }
    return s;
}

// The columns every scenario has.
void addScenarioColumns()
{
    QTest::addColumn<QString>("user");          // "root" or "nobody"
    QTest::addColumn<bool>("admin");            // nobody belongs to the group admin
    QTest::addColumn<QString>("elevation");     // "grant", "deny" or "powerless"
    // Copied into gSystemScope for the operation only.
    QTest::addColumn<bool>("systemScope");
    // The octal umask in force during the operation only.
    QTest::addColumn<int>("umask");
    QTest::addColumn<QStringList>("layout");    // laid out under the base folder first
    QTest::addColumn<QStringList>("operation"); // fixup|product NAME, resource|verify NAME SUB
    // The expected return value of the operation.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");           // standard error; "~" before it: contains
    QTest::addColumn<QStringList>("log");       // each in this order in the log; {"<nothing>"}: empty
    QTest::addColumn<QStringList>("after");     // NAME=description, as describe() writes it
    QTest::addColumn<int>("requests");          // elevation requests, -1 for any
}

} // namespace

class ProductDirectoriesTest : public QObject
{
    Q_OBJECT

private:
    // For example /tmp/productdirectories/outsideSystemScope/root__product_made_0755. The child
    // run computes the same path, since it runs the same function and row, and so finds what the
    // parent laid out.
    static QString base()
    {
        return QString::fromLatin1(kTestRoot) + QLatin1Char('/') + QString::fromLatin1(QTest::currentTestFunction())
            + QLatin1Char('/') + sanitized(QTest::currentDataTag());
    }

    // Replaces %B with the base folder, %ADMIN with the current gid of admin and %NOBODY with
    // nobody's uid, looked up at call time because some tests change the groups.
    static QString expand(QString text)
    {
        return text.replace(QLatin1String("%B"), base())
            .replace(QLatin1String("%ADMIN"), QString::number(groupId(QStringLiteral("admin"))))
            .replace(QLatin1String("%NOBODY"), QString::number(userId(QStringLiteral("nobody"))));
    }

    // Runs the row: lays it out as root, runs the operation as the row's user, checks the outcome.
    void scenario()
    {
        QFETCH(QString, user);
        QFETCH(bool, admin);
        QFETCH(QString, elevation);
        QFETCH(bool, systemScope);
        QFETCH(int, umask);
        QFETCH(QStringList, layout);
        QFETCH(QStringList, operation);
        QFETCH(int, code);
        QFETCH(QString, err);
        QFETCH(QStringList, log);
        QFETCH(QStringList, after);
        QFETCH(int, requests);

        // Only the root parent lays out the row. The child works on what the parent made.
        const bool child = meridontest::isChildRun();
        if (!child) {
            MERIDON_REQUIRE_ROOT_INSIDE("");
            // Leftovers from an earlier run are removed first, so the layout is exact.
            QDir(base()).removeRecursively();
            QVERIFY(QDir().mkpath(base()));
            for (const QString& entry : layout)
                QVERIFY2(lay(base(), entry), qPrintable(entry));
            // Removed so that the request count covers this row only.
            QFile::remove(QString::fromLatin1(kRecord));
        }

        // The operation runs here in the child, or in the parent for rows whose user is root;
        // otherwise the parent starts a child as nobody.
        if (child || user == QLatin1String("root")) {
            gSystemScope = systemScope;
            // Looked up for each row, because some tests remove or add groups before the scenario
            // runs.
            gAdminGid = getGroupId("admin");
            // The local int umask hides the function, so :: is needed; the saved mask is put back
            // right after the operation.
            const mode_t savedMask = ::umask(static_cast<mode_t>(umask));
            // Every box is answered with Continue, so the notice before a rights prompt goes on.
            meridontest::BoxAnswerer boxes({}, QStringLiteral("Continue"));
            // a is NAME under the base folder; b, the sub-folder, is passed as given.
            const QByteArray a = (base() + QLatin1Char('/') + operation.value(1)).toLocal8Bit();
            const QByteArray b = operation.value(2).toLocal8Bit();
            const QString op = operation.first();
            // fixup, product and resource pick their functions; any other word runs
            // verifyResourceDirectory.
            const Outcome o = capture([&] {
                if (op == QLatin1String("fixup"))
                    return fixupDirectory(a.constData());
                if (op == QLatin1String("product"))
                    return createProductDirectory(a.constData());
                if (op == QLatin1String("resource"))
                    return createResourceDirectory(a.constData(), b.constData());
                return verifyResourceDirectory(a.constData(), b.constData());
            });
            ::umask(savedMask);
            // Released so that the next row starts without rights.
            if (gMacAuthorizationRef)
                freeAuthority(&gMacAuthorizationRef);
            gSystemScope = false;

            // On failure the message shows standard error and the log, which tell where the result
            // came from.
            QVERIFY2(o.code == code, qPrintable(QStringLiteral("result %1, expected %2\nstandard error:\n%3\nlog:\n%4")
                                                    .arg(o.code).arg(code).arg(o.err, o.log)));
            // A leading "~" means "contains", so "~" alone accepts any output. Anything else must
            // match exactly, and "" requires silence.
            if (err.startsWith(QLatin1Char('~')))
                QVERIFY2(o.err.contains(expand(err.mid(1))), qPrintable(o.err));
            else
                QCOMPARE(o.err, expand(err));
            // "<nothing>" requires an empty log, while an empty list checks nothing.
            if (log == QStringList{QStringLiteral("<nothing>")}) {
                QCOMPARE(o.log, QString());
            } else {
                // Each line is searched from one past the previous match, so the lines must appear
                // in the order given.
                int from = 0;
                for (const QString& line : log) {
                    const int at = o.log.indexOf(expand(line), from);
                    QVERIFY2(at >= 0, qPrintable(QStringLiteral("not in the log after %1: %2\nlog:\n%3").arg(from).arg(expand(line), o.log)));
                    from = at + 1;
                }
            }
            // The child ends here. Its parent, still root, checks the folders and the count after
            // the child has exited.
            if (child)
                return;
        } else {
            QProcessEnvironment env;
            env.insert(QStringLiteral("MERIDON_ELEVATION_PROGRAM"),
                       QString::fromLatin1(elevation == QLatin1String("powerless") ? kPowerless : ELEVATION_STANDIN));
            env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_RECORD"), QString::fromLatin1(kRecord));
            env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_ANSWER"),
                       elevation == QLatin1String("deny") ? QStringLiteral("deny") : QStringLiteral("grant"));
            std::vector<gid_t> groups;
            // With admin set, the group admin becomes nobody's supplementary group.
            if (admin)
                groups.push_back(groupId(QStringLiteral("admin")));
            const meridontest::ChildRun run = meridontest::runAsNobody(groups, env);
            QVERIFY2(run.ok, qPrintable(run.report));
        }

        for (const QString& expected : after) {
            const QString name = expected.section(QLatin1Char('='), 0, 0);
            // The whole "NAME=description" is compared, so a failure shows both descriptions.
            QCOMPARE(name + QLatin1Char('=') + describe(base() + QLatin1Char('/') + name), expected);
        }
        // A count of -1 skips this check.
        if (requests >= 0)
            QCOMPARE(elevationRequests(), requests);
    }

private slots:
    void initTestCase()
    {
        // Only the root parent prepares the overlay; child runs find it ready.
        if (meridontest::isChildRun() || !meridontest::readyAsRoot())
            return;
        // Debian has no group "admin"; this overlay gets one, without members.
        QVERIFY(meridontest::addGroup(QStringLiteral("admin")));
        // Real rights for nobody through a set-user-id stand-in for pkexec, and
        // a copy without that bit that grants but leaves the helper powerless.
        QFile::remove(QString::fromLatin1(kPowerless));
        QVERIFY(QFile::copy(QStringLiteral(ELEVATION_STANDIN), QString::fromLatin1(kPowerless)));
        QCOMPARE(chmod(kPowerless, 0755), 0);
        QVERIFY(meridontest::makeSetUserIdRoot(ELEVATION_STANDIN));
        QVERIFY(QDir().mkpath(QString::fromLatin1(kTestRoot)));
    }

    void cleanup()
    {
        // A box left open means a row got a box it did not answer.
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    // For one user nothing is examined or repaired after the folder is made.
    void outsideSystemScope_data()
    {
        addScenarioColumns();
        // Each row runs twice, once as root and once as nobody.
        for (const QString& user : {QStringLiteral("root"), QStringLiteral("nobody")}) {
            const QString u = user + QLatin1String(": ");
            // Folder p belongs to the running user, with group root for root or nogroup for
            // nobody, so either user can make folders in it.
            const QStringList owned = {QStringLiteral("dir|p|0755|%1|%2").arg(user, user == QLatin1String("root") ? QStringLiteral("root") : QStringLiteral("nogroup"))};
            const QString ownedAfter = QStringLiteral("p=dir|0755|%1|%2").arg(user, user == QLatin1String("root") ? QStringLiteral("root") : QStringLiteral("nogroup"));
            // Outside system scope a missing path returns 0 and logs nothing; in system scope it
            // returns 1.
            QTest::newRow(qPrintable(u + "fixup of a missing path")) << user << false << "grant" << false << 022
                << QStringList() << QStringList{"fixup", "missing"} << 0 << "" << QStringList{"<nothing>"} << QStringList{"missing=none"} << 0;
            QTest::newRow(qPrintable(u + "fixup leaves a private folder")) << user << false << "grant" << false << 022
                << QStringList{"dir|f|0700|root|root"} << QStringList{"fixup", "f"} << 0 << "" << QStringList{"<nothing>"}
                << QStringList{"f=dir|0700|root|root"} << 0;
            // A folder made without rights is logged and ends as 0755, owned by the user.
            QTest::newRow(qPrintable(u + "product made 0755")) << user << false << "grant" << false << 022
                << owned << QStringList{"product", "p/new"} << 0 << ""
                << QStringList{"createProductDirectory: made dir %B/p/new w/o needing privs, checking for fixup\n"}
                << QStringList{QStringLiteral("p/new=dir|0755|%1|%2").arg(user, user == QLatin1String("root") ? QStringLiteral("root") : QStringLiteral("nogroup"))} << 0;
            // Under umask 077 the folder still ends as 0755, so the mode does not depend on the
            // umask.
            QTest::newRow(qPrintable(u + "product made 0755 under umask 077")) << user << false << "grant" << false << 077
                << owned << QStringList{"product", "p/new"} << 0 << ""
                << QStringList{"createProductDirectory: made dir %B/p/new w/o needing privs, checking for fixup\n"}
                << QStringList{QStringLiteral("p/new=dir|0755|%1|%2").arg(user, user == QLatin1String("root") ? QStringLiteral("root") : QStringLiteral("nogroup"))} << 0;
            // An existing folder gives 3, is reported on standard error and in the log, and is
            // left as it was.
            QTest::newRow(qPrintable(u + "product exists")) << user << false << "grant" << false << 022
                << (owned + QStringList{"dir|p/old|0700|root|root"}) << QStringList{"product", "p/old"} << 3
                << "createProductDirectory: Unable to mkdir %B/p/old, File exists\n"
                << QStringList{"createProductDirectory: Unable to mkdir %B/p/old, File exists\n",
                               "createProductDirectory: gSystemScope = 0, user not privileged\n"}
                << QStringList{"p/old=dir|0700|root|root"} << 0;
            // The parent is made, then the sub-folder, both without rights, in the logged order.
            QTest::newRow(qPrintable(u + "resource made")) << user << false << "grant" << false << 022
                << owned << QStringList{"resource", "p/parent", "sub"} << 0 << ""
                << QStringList{"createResourceDirectory: made dir %B/p/parent w/o needing privs, checking for fixup\n",
                               "createResourceDirectory: making dir %B/p/parent/sub w/o needing privs\n",
                               "createProductDirectory: made dir %B/p/parent/sub w/o needing privs"}
                << QStringList{ownedAfter, QStringLiteral("p/parent/sub=dir|0755|%1|%2").arg(user, user == QLatin1String("root") ? QStringLiteral("root") : QStringLiteral("nogroup"))} << 0;
            // An existing parent gives 5, and no sub-folder is made.
            QTest::newRow(qPrintable(u + "resource parent exists")) << user << false << "grant" << false << 022
                << owned << QStringList{"resource", "p", "sub"} << 5 << "createResourceDirectory: Unable to mkdir %B/p, File exists\n"
                << QStringList{"createResourceDirectory: gSystemScope = 0, user not privileged\n"}
                << QStringList{ownedAfter, "p/sub=none"} << 0;
            // Outside system scope, a file where the sub-folder should be is still reported as 0.
            QTest::newRow(qPrintable(u + "verify with a file at the sub-folder")) << user << false << "grant" << false << 022
                << QStringList{"dir|v|0755|root|root", "file|v/sub|root|root"} << QStringList{"verify", "v", "sub"} << 0 << ""
                << QStringList{"verifyResourceDirectory: fixup of %B/v returned 0\n", "verifyResourceDirectory: checking %B/v/sub for fixup\n"}
                << QStringList{"v=dir|0755|root|root", "v/sub=file|root|root"} << 0;
        }
        // Only nobody gets here: root may write in root's 0755 folder.
        QTest::newRow("nobody: product where nobody may not write") << "nobody" << false << "grant" << false << 022
            << QStringList{"dir|r|0755|root|root"} << QStringList{"product", "r/new"} << 3
            << "createProductDirectory: Unable to mkdir %B/r/new, Permission denied\n"
            << QStringList{"createProductDirectory: gSystemScope = 0, user not privileged\n"} << QStringList{"r/new=none"} << 0;
        // verify makes the parent and then the sub-folder, both owned by nobody.
        QTest::newRow("nobody: verify creates both") << "nobody" << false << "grant" << false << 022
            << QStringList{"dir|w|0755|nobody|nogroup"} << QStringList{"verify", "w/parent", "sub"} << 0 << ""
            << QStringList{"verifyResourceDirectory: %B/w/parent does not exist, creating\n"}
            << QStringList{"w/parent=dir|0755|nobody|nogroup", "w/parent/sub=dir|0755|nobody|nogroup"} << 0;
    }

    void outsideSystemScope() { scenario(); }

    // For all users, as root: every folder ends as group admin with mode 0775.
    void systemScopeAsRoot_data()
    {
        addScenarioColumns();
        // Under 007 the folder is made group-writable but closed to others.
        for (int mask : {022, 002, 007, 077}) {
            // The tag has three octal digits, for example "product under umask 022", and every
            // mask ends at 0775 with group admin.
            QTest::newRow(qPrintable(QStringLiteral("product under umask %1").arg(mask, 3, 8, QLatin1Char('0'))))
                << "root" << false << "grant" << true << mask << QStringList() << QStringList{"product", "new"} << 0 << ""
                << QStringList{"createProductDirectory: made dir %B/new w/o needing privs, checking for fixup\n", "fixupDirectory: succeeded\n"}
                << QStringList{"new=dir|0775|root|admin"} << 0;
        }
        // Both the parent and the sub-folder end as root:admin 0775.
        QTest::newRow("resource under umask 022") << "root" << false << "grant" << true << 022 << QStringList()
            << QStringList{"resource", "parent", "sub"} << 0 << ""
            << QStringList{"createResourceDirectory: made dir %B/parent w/o needing privs, checking for fixup\n"}
            << QStringList{"parent=dir|0775|root|admin", "parent/sub=dir|0775|root|admin"} << 0;
        QTest::newRow("resource under umask 007") << "root" << false << "grant" << true << 007 << QStringList()
            << QStringList{"resource", "parent", "sub"} << 0 << ""
            << QStringList{"createResourceDirectory: made dir %B/parent w/o needing privs, checking for fixup\n"}
            << QStringList{"parent=dir|0775|root|admin", "parent/sub=dir|0775|root|admin"} << 0;
        // The set-group-id bit is cleared: 2755 becomes 0775.
        QTest::newRow("set-group-id folder loses the bit") << "root" << false << "grant" << true << 022
            << QStringList{"dir|g|2755|root|admin"} << QStringList{"fixup", "g"} << 0 << ""
            << QStringList{"fixupDirectory: succeeded\n"} << QStringList{"g=dir|0775|root|admin"} << 0;
        // Group admin with group write counts as ready, even with set-group-id; nothing is logged
        // or changed.
        QTest::newRow("group-writable admin folder is left alone") << "root" << false << "grant" << true << 022
            << QStringList{"dir|ok|2770|root|admin"} << QStringList{"fixup", "ok"} << 0 << "" << QStringList{"<nothing>"}
            << QStringList{"ok=dir|2770|root|admin"} << 0;
        // Only the group changes; the mode 0770 stays and gets no read bit for others.
        QTest::newRow("group-writable folder gets group admin") << "root" << false << "grant" << true << 022
            << QStringList{"dir|gw|0770|root|root"} << QStringList{"fixup", "gw"} << 0 << ""
            << QStringList{"fixupDirectory: succeeded\n"} << QStringList{"gw=dir|0770|root|admin"} << 0;
        // In system scope a missing path gives 1, with the stat error on standard error and in the
        // log.
        QTest::newRow("fixup of a missing path") << "root" << false << "grant" << true << 022 << QStringList()
            << QStringList{"fixup", "missing"} << 1
            << "fixupDirectory: Unable to determine status of directory...\n    %B/missing\nNo such file or directory\n"
            << QStringList{"fixupDirectory: Unable to determine status of directory...\n    %B/missing\nNo such file or directory\n"}
            << QStringList() << 0;
        // The mode in the warning is the whole st_mode in octal, 40755 for a directory with 0755.
        // After the warning, the parent is set to 0775 and the sub-folder is made.
        QTest::newRow("parent 40755 draws the warning") << "root" << false << "grant" << true << 022
            << QStringList{"dir|v|0755|root|admin"} << QStringList{"verify", "v", "sub"} << 0
            << QStringLiteral("verifyResourceDirectory: \"%B/v\" exists and has owner 0 group %ADMIN and mode 40755\n")
            << QStringList{"verifyResourceDirectory: \"%B/v\" exists and has owner 0 group %ADMIN and mode 40755\n",
                           "verifyResourceDirectory: fixup of %B/v returned 0\n",
                           "verifyResourceDirectory: %B/v/sub does not exist, creating\n"}
            << QStringList{"v=dir|0775|root|admin", "v/sub=dir|0775|root|admin"} << 0;
        // A parent and sub-folder that are already ready give no warning, only the checks in the
        // log.
        QTest::newRow("ready parent draws no warning") << "root" << false << "grant" << true << 022
            << QStringList{"dir|v|0775|root|admin", "dir|v/sub|0775|root|admin"} << QStringList{"verify", "v", "sub"} << 0 << ""
            << QStringList{"verifyResourceDirectory: fixup of %B/v returned 0\n", "verifyResourceDirectory: checking %B/v/sub for fixup\n"}
            << QStringList{"v=dir|0775|root|admin", "v/sub=dir|0775|root|admin"} << 0;
        // A file at the sub-folder gives 2, from fixupDirectory's "not a directory".
        QTest::newRow("plain file at the sub-folder") << "root" << false << "grant" << true << 022
            << QStringList{"dir|v|0775|root|admin", "file|v/sub|root|root"} << QStringList{"verify", "v", "sub"} << 2
            << "fixupDirectory: %B/v/sub is not a directory.\n"
            << QStringList{"verifyResourceDirectory: checking %B/v/sub for fixup\n", "fixupDirectory: %B/v/sub is not a directory.\n"}
            << QStringList{"v/sub=file|root|root"} << 0;
        // The fixup of the parent returns 2, verify goes on, and the stat of the sub-folder then
        // fails with ENOTDIR, giving 1.
        QTest::newRow("parent is a plain file") << "root" << false << "grant" << true << 022
            << QStringList{"file|v|root|root"} << QStringList{"verify", "v", "sub"} << 1
            << "~verifyResourceDirectory: Unable to determine status of directory...\n    %B/v/sub\nNot a directory\n"
            << QStringList{"fixupDirectory: %B/v is not a directory.\n", "verifyResourceDirectory: fixup of %B/v returned 2\n",
                           "verifyResourceDirectory: Unable to determine status of directory...\n    %B/v/sub\nNot a directory\n"}
            << QStringList{"v=file|root|root"} << 0;
        // A file on the way fails the first stat with 1, before anything is changed.
        QTest::newRow("path component is a plain file") << "root" << false << "grant" << true << 022
            << QStringList{"file|x|root|root"} << QStringList{"verify", "x/v", "sub"} << 1
            << "verifyResourceDirectory: Unable to determine status of file...\n    %B/x/v\nNot a directory\n"
            << QStringList{"verifyResourceDirectory: Unable to determine status of file...\n    %B/x/v\nNot a directory\n"}
            << QStringList{"x=file|root|root"} << 0;
        // The plain mkdir fails (the folder is there); the privileged route runs anyway.
        QTest::newRow("resource with an existing parent") << "root" << false << "grant" << true << 022
            << QStringList{"dir|p|0755|root|root"} << QStringList{"resource", "p", "sub"} << 0
            << "~createResourceDirectory: Unable to mkdir %B/p, File exists\n"
            << QStringList{"createResourceDirectory: trying to mkdir %B/p with trampoline\n", "createResourceDirectory: succeeded\n"}
            << QStringList{"p=dir|0755|root|admin", "p/sub=dir|0775|root|admin"} << 0;
        // The privileged mkdir also fails without the parent, so the result is 1 and nothing is
        // made.
        QTest::newRow("product with a missing parent") << "root" << false << "grant" << true << 022 << QStringList()
            << QStringList{"product", "missing/new"} << 1 << "~createProductDirectory: Unable to mkdir %B/missing/new, No such file or directory\n"
            << QStringList{"createProductDirectory: runCommandWithAuthority(/bin/mkdir -m 775 %B/missing/new) failed\n"}
            << QStringList{"missing=none"} << 0;
    }

    void systemScopeAsRoot() { scenario(); }

    // For all users, as a user who is not root: refused calls are repeated with rights.
    void systemScopeAsUser_data()
    {
        addScenarioColumns();
        // nobody's own folder needs rights for the group change: one request, with the owner kept.
        QTest::newRow("fixup of the user's folder") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|f|0755|nobody|nogroup"} << QStringList{"fixup", "f"} << 0 << ""
            << QStringList{"fixupDirectory: trying to set chown group-admin perms on %B/f\n", "fixupDirectory: succeeded\n"}
            << QStringList{"f=dir|0775|nobody|admin"} << 1;
        // Both the chown and the chmod steps are done under a single grant, so there is only one
        // request.
        QTest::newRow("fixup of root's folder asks once") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|f|0755|root|root"} << QStringList{"fixup", "f"} << 0 << ""
            << QStringList{"fixupDirectory: trying to set chown group-admin perms on %B/f\n",
                           "fixupDirectory: trying to set chmod group-admin perms on %B/f\n", "fixupDirectory: succeeded\n"}
            << QStringList{"f=dir|0775|root|admin"} << 1;
        // A member of admin can give its own folder that group without rights, so there are no
        // requests.
        QTest::newRow("member of admin repairs without rights") << "nobody" << true << "grant" << true << 022
            << QStringList{"dir|f|0755|nobody|nogroup"} << QStringList{"fixup", "f"} << 0 << ""
            << QStringList{"fixupDirectory: succeeded\n"} << QStringList{"f=dir|0775|nobody|admin"} << 0;
        // The plain mkdir is refused, then repeated with rights; the new folder belongs to nobody
        // with group admin.
        QTest::newRow("product in root's folder") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|r|0755|root|root"} << QStringList{"product", "r/new"} << 0
            << "~createProductDirectory: Unable to mkdir %B/r/new, Permission denied\n"
            << QStringList{"createProductDirectory: trying to mkdir %B/r/new with trampoline\n", "createProductDirectory: succeeded\n"}
            << QStringList{"r/new=dir|0775|nobody|admin"} << 1;
        // The parent made with rights ends as root:admin, and the sub-folder as nobody:admin, all
        // under one request.
        QTest::newRow("verify under a root-owned folder") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|Library/Application Support|0755|root|root"}
            << QStringList{"verify", "Library/Application Support/Quorvane", "DOVO300"} << 0
            << "~createResourceDirectory: Unable to mkdir %B/Library/Application Support/Quorvane, Permission denied\n"
            << QStringList{"verifyResourceDirectory: %B/Library/Application Support/Quorvane does not exist, creating\n",
                           "createResourceDirectory: succeeded\n"}
            << QStringList{"Library/Application Support/Quorvane=dir|0775|root|admin",
                           "Library/Application Support/Quorvane/DOVO300=dir|0775|nobody|admin"} << 1;
        // The tool starts and fails: the folder above is missing. Nothing was made, so it is no success.
        QTest::newRow("verify where the folder above is missing") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|Library|0755|root|root"}
            << QStringList{"verify", "Library/Application Support/Quorvane", "DOVO300"} << 1 << "~No such file or directory"
            << QStringList{"createResourceDirectory: runCommandWithAuthority(/bin/mkdir -m 775 %B/Library/Application Support/Quorvane) failed\n"}
            << QStringList{"Library/Application Support=none"} << 1;
    }

    void systemScopeAsUser() { scenario(); }

    // Refused rights end each operation with 4; verify passes on the sub-folder's 4.
    void privilegesRefused_data()
    {
        // Every operation that is refused ends with 4.
        addScenarioColumns();
        // "~" alone accepts any standard error.
        QTest::newRow("fixup") << "nobody" << false << "deny" << true << 022
            << QStringList{"dir|f|0755|nobody|nogroup"} << QStringList{"fixup", "f"} << 4 << "~"
            << QStringList{"fixupDirectory: trying to set chown group-admin perms on %B/f\n"}
            << QStringList{"f=dir|0755|nobody|nogroup"} << 1;
        // The group is already admin, so only the chmod step asks for rights.
        QTest::newRow("fixup, mode only") << "nobody" << false << "deny" << true << 022
            << QStringList{"dir|f|0755|root|admin"} << QStringList{"fixup", "f"} << 4 << "~"
            << QStringList{"fixupDirectory: trying to set chmod group-admin perms on %B/f\n"}
            << QStringList{"f=dir|0755|root|admin"} << 1;
        // The plain mkdir's "Permission denied" reaches standard error before the refusal.
        QTest::newRow("product") << "nobody" << false << "deny" << true << 022
            << QStringList{"dir|r|0755|root|root"} << QStringList{"product", "r/new"} << 4 << "~Permission denied"
            << QStringList{"createProductDirectory: trying to mkdir %B/r/new with trampoline\n"}
            << QStringList{"r/new=none"} << 1;
        // The parent is never made, so the sub-folder is never attempted.
        QTest::newRow("resource") << "nobody" << false << "deny" << true << 022
            << QStringList{"dir|r|0755|root|root"} << QStringList{"resource", "r/parent", "sub"} << 4 << "~Permission denied"
            << QStringList{"createResourceDirectory: trying to mkdir %B/r/parent with trampoline\n"}
            << QStringList{"r/parent=none"} << 1;
        // The parent's refusal only shows in the log; the sub-folder asks again.
        QTest::newRow("verify") << "nobody" << false << "deny" << true << 022
            << QStringList{"dir|v|0755|nobody|nogroup"} << QStringList{"verify", "v", "sub"} << 4 << "~mode 40755"
            << QStringList{"verifyResourceDirectory: fixup of %B/v returned 4\n", "verifyResourceDirectory: %B/v/sub does not exist, creating\n",
                           "fixupDirectory: trying to set chown group-admin perms on %B/v/sub\n"}
            << QStringList{"v=dir|0755|nobody|nogroup", "v/sub=dir|0755|nobody|nogroup"} << 2;
    }

    void privilegesRefused() { scenario(); }

    // Privileged tools that start and fail: each step reports its own code.
    void failedSteps_data()
    {
        // Each row picks a layout in which one step needs rights and its tool fails, so the row's
        // code names that step.
        addScenarioColumns();
        // chgrp fails under the powerless helper, which gives 3.
        QTest::newRow("fixup: chgrp fails, 3") << "nobody" << false << "powerless" << true << 022
            << QStringList{"dir|f|0755|root|root"} << QStringList{"fixup", "f"} << 3
            << "~fixupDirectory: Unable to change group to 'admin' on directory %B/f\n" << QStringList() << QStringList{"f=dir|0755|root|root"} << 1;
        // The group is already admin, so only the chmod step runs, and it fails with 5.
        QTest::newRow("fixup: chmod fails, 5") << "nobody" << false << "powerless" << true << 022
            << QStringList{"dir|f|0755|root|admin"} << QStringList{"fixup", "f"} << 5
            << "~fixupDirectory: Unable to add group write permission on directory %B/f\n" << QStringList() << QStringList{"f=dir|0755|root|admin"} << 1;
        // The mkdir of a new folder in root's folder fails, which gives 1.
        QTest::newRow("product: mkdir fails, 1") << "nobody" << false << "powerless" << true << 022
            << QStringList{"dir|r|0755|root|root"} << QStringList{"product", "r/new"} << 1 << "~Permission denied"
            << QStringList{"createProductDirectory: runCommandWithAuthority(/bin/mkdir -m 775 %B/r/new) failed\n"} << QStringList{"r/new=none"} << 1;
        // The folder exists, so the mkdir fails with "File exists", and the owner change that
        // follows fails with 2.
        QTest::newRow("product: chown fails, 2") << "nobody" << false << "powerless" << true << 022
            << QStringList{"dir|r|0755|root|root", "dir|r/old|0755|root|root"} << QStringList{"product", "r/old"} << 2 << "~File exists"
            << QStringList{"createProductDirectory: runCommandWithAuthority(/bin/usr/sbin/chown +%NOBODY:+%ADMIN %B/r/old) failed\n"}
            << QStringList{"r/old=dir|0755|root|root"} << 1;
        // The parent cannot be made, which gives 1.
        QTest::newRow("resource: mkdir of the parent fails, 1") << "nobody" << false << "powerless" << true << 022
            << QStringList{"dir|r|0755|root|root"} << QStringList{"resource", "r/parent", "sub"} << 1 << "~Permission denied"
            << QStringList{"createResourceDirectory: runCommandWithAuthority(/bin/mkdir -m 775 %B/r/parent) failed\n"} << QStringList{"r/parent=none"} << 1;
        // The parent exists but its group change fails, which gives 2, and the sub-folder is not
        // attempted.
        QTest::newRow("resource: chgrp of the parent fails, 2") << "nobody" << false << "powerless" << true << 022
            << QStringList{"dir|p|0755|root|root"} << QStringList{"resource", "p", "sub"} << 2 << "~File exists"
            << QStringList{"createResourceDirectory: runCommandWithAuthority(/usr/bin/chgrp +%ADMIN %B/p) failed\n"} << QStringList{"p/sub=none"} << 1;
        // As a member of admin, nobody changes p's group itself; the mkdir of sub, where a root
        // file lies, fails with 3.
        QTest::newRow("resource: mkdir of the sub-folder fails, 3") << "nobody" << true << "powerless" << true << 022
            << QStringList{"dir|p|0755|nobody|nogroup", "file|p/sub|root|root"} << QStringList{"resource", "p", "sub"} << 3 << "~File exists"
            << QStringList{"createResourceDirectory: runCommandWithAuthority(/bin/mkdir -m 775 %B/p/sub) failed\n"}
            << QStringList{"p=dir|0755|nobody|admin", "p/sub=file|root|root"} << 1;
        // The sub-folder exists and is root's; the owner change fails with 4 and sub is left as it
        // was.
        QTest::newRow("resource: chown of the sub-folder fails, 4") << "nobody" << true << "powerless" << true << 022
            << QStringList{"dir|p|0755|nobody|nogroup", "dir|p/sub|0755|root|root"} << QStringList{"resource", "p", "sub"} << 4 << "~File exists"
            << QStringList{"createResourceDirectory: runCommandWithAuthority(/usr/sbin/chown +%NOBODY:+%ADMIN %B/p/sub) failed\n"}
            << QStringList{"p/sub=dir|0755|root|root"} << 1;
    }

    void failedSteps() { scenario(); }

    // Calls that fail for another reason than a refusal: a read-only volume.
    void readOnlyVolume_data()
    {
        // groupName decides the step: with root the group change fails (4), with admin only the
        // chmod remains and fails (6).
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("groupName");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        // %1 in the text is replaced with the folder's path.
        QTest::newRow("chown fails, 4") << 0755 << "root" << 4
                                        << "fixupDirectory: Unable to change group to 'admin' on directory...\n    %1\nRead-only file system\n";
        QTest::newRow("chmod fails, 6") << 0755 << "admin" << 6
                                        << "fixupDirectory: Unable to add group write permission on directory...\n    %1\nRead-only file system\n";
    }

    void readOnlyVolume()
    {
        // Runs as root in system scope, so no rights are asked for; the calls fail only because
        // the volume is read-only.
        QFETCH(int, mode);
        QFETCH(QString, groupName);
        QFETCH(int, code);
        QFETCH(QString, err);
        MERIDON_REQUIRE_ROOT_INSIDE("");
        const QString volume = base();
        QDir(volume).removeRecursively();
        QVERIFY(QDir().mkpath(volume));
        const QByteArray v = volume.toLocal8Bit();
        // A small tmpfs is mounted on the base folder, so only this test's folder becomes
        // read-only; "ro" is only the source label.
        QCOMPARE(mount("ro", v.constData(), "tmpfs", 0, "size=1m"), 0);
        const QString folder = volume + QStringLiteral("/f");
        QVERIFY(lay(volume, QStringLiteral("dir|f|%1|root|%2").arg(mode, 4, 8, QLatin1Char('0')).arg(groupName)));
        // Remounted read-only after the folder is laid out with the row's group.
        QCOMPARE(mount("ro", v.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        gSystemScope = true;
        gAdminGid = getGroupId("admin");
        const QByteArray f = folder.toLocal8Bit();
        const Outcome o = capture([&] { return fixupDirectory(f.constData()); });
        gSystemScope = false;
        // Unmounted before the checks, because a failing QCOMPARE returns at once and would leave
        // the mount behind.
        umount(v.constData());
        QCOMPARE(o.code, code);
        QCOMPARE(o.err, err.arg(folder));
        // The same message must also be in the log.
        QVERIFY(o.log.contains(err.arg(folder)));
        // Root in system scope never obtains a reference here.
        QVERIFY(!gMacAuthorizationRef);
    }

    // The sub-folder path is composed in 4096 bytes: 4095 characters fit, 4096 are refused untouched.
    void longPaths_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("code");
        // A path that fits reaches mkdir and gives 3; one that is too long is refused with 1
        // before anything is made.
        QTest::newRow("verify, 4095 fits") << "verify" << 4095 << 3;
        QTest::newRow("verify, 4096 refused") << "verify" << 4096 << 1;
        QTest::newRow("resource, 4095 fits") << "resource" << 4095 << 3;
        QTest::newRow("resource, 4096 refused") << "resource" << 4096 << 1;
        // Far past the limit, the path is still refused cleanly.
        QTest::newRow("resource, 20000 refused") << "resource" << 20000 << 1;
    }

    void longPaths()
    {
        QFETCH(QString, operation);
        QFETCH(int, length);
        QFETCH(int, code);
        MERIDON_REQUIRE_ROOT_INSIDE("");
        const QString parent = base() + QStringLiteral("/p");
        QDir(parent).removeRecursively();
        QVERIFY(QDir().mkpath(parent));
        // createResourceDirectory makes the parent first; verify finds it there.
        const QByteArray p = parent.toLocal8Bit() + (operation == QLatin1String("resource") ? "/new" : "");
        // Short components, so that only the length of the whole path matters.
        QString sub;
        // Builds "x/x/x…" until parent, '/' and sub reach the length. For example, with p of 40
        // bytes and a length of 45, sub grows to "x/x/" and then becomes "x/xy".
        while (p.size() + 1 + sub.size() < length)
            sub += sub.size() % 2 ? QLatin1Char('/') : QLatin1Char('x');
        // A trailing '/' becomes 'y', so the length stays exact and the last component is a name.
        if (sub.endsWith(QLatin1Char('/')))
            sub[sub.size() - 1] = QLatin1Char('y');
        // sub is ASCII, so its character count equals its byte count.
        QCOMPARE(p.size() + 1 + sub.size(), length);
        const QByteArray s = sub.toLocal8Bit();
        // Outside system scope, so no rights or boxes are involved.
        gSystemScope = false;
        const Outcome o = capture([&] {
            return operation == QLatin1String("verify") ? verifyResourceDirectory(p.constData(), s.constData())
                                                        : createResourceDirectory(p.constData(), s.constData());
        });
        QCOMPARE(o.code, code);
        const QString composed = QString::fromLocal8Bit(p + '/' + s);
        if (code == 1) {
            // The refusal names the operation, the sub path and the parent.
            const QString refusal = QStringLiteral("%1ResourceDirectory: the path of %2 in %3 is longer than 4095 bytes\n")
                                        .arg(operation == QLatin1String("verify") ? QStringLiteral("verify") : QStringLiteral("create"))
                                        .arg(sub, QString::fromLocal8Bit(p));
            QCOMPARE(o.err, refusal);
            // Nothing of the sub path was made.
            QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(p) + QStringLiteral("/x")));
            // For resource, not even the parent was made.
            QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/new")));
        } else {
            // The whole composed path reached mkdir, uncut.
            QCOMPARE(o.err.count(composed), 1);
        }
    }

    // A machine without "admin", "sudo" or "wheel": no change of group is
    // asked for, of the system or of a tool; the folders go to the user with
    // the group they were made with, mode 0775 as ever.
    void noAdministratorsGroup_data()
    {
        addScenarioColumns();
        const QString quorvane = QStringLiteral("Library/Application Support/Quorvane");
        // The parent made with rights keeps group root; the database folder goes to nobody, also
        // with group root.
        QTest::newRow("nobody: the first install under root's folder") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|Library/Application Support|0755|root|root"} << QStringList{"verify", quorvane, "DOVO300"} << 0
            << "createResourceDirectory: Unable to mkdir %B/" + quorvane + ", Permission denied\n"
            << QStringList{"verifyResourceDirectory: %B/" + quorvane + " does not exist, creating\n", "createResourceDirectory: succeeded\n"}
            << QStringList{quorvane + "=dir|0775|root|root", quorvane + "/DOVO300=dir|0775|nobody|root"} << 1;
        // What a run that failed here used to leave: the parent alone, root's.
        QTest::newRow("nobody: the parent there, the folder not") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|Q|0775|root|root"} << QStringList{"verify", "Q", "DOVO300"} << 0
            << "createProductDirectory: Unable to mkdir %B/Q/DOVO300, Permission denied\n"
            << QStringList{"verifyResourceDirectory: fixup of %B/Q returned 0\n", "createProductDirectory: trying to mkdir %B/Q/DOVO300 with trampoline\n",
                           "createProductDirectory: succeeded\n"}
            << QStringList{"Q=dir|0775|root|root", "Q/DOVO300=dir|0775|nobody|root"} << 1;
        // The second install: nothing to warn about, nothing to change.
        QTest::newRow("nobody: an install in place") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|Q|0775|root|root", "dir|Q/DOVO300|0775|nobody|nogroup"} << QStringList{"verify", "Q", "DOVO300"} << 0 << ""
            << QStringList{"verifyResourceDirectory: fixup of %B/Q returned 0\n", "verifyResourceDirectory: checking %B/Q/DOVO300 for fixup\n"}
            << QStringList{"Q=dir|0775|root|root", "Q/DOVO300=dir|0775|nobody|nogroup"} << 0;
        // Without an administrators' group only the mode changes, through one request.
        QTest::newRow("nobody: fixup of root's folder, the mode only") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|f|0755|root|root"} << QStringList{"fixup", "f"} << 0 << ""
            << QStringList{"fixupDirectory: trying to set chmod group-admin perms on %B/f\n", "fixupDirectory: succeeded\n"}
            << QStringList{"f=dir|0775|root|root"} << 1;
        // Root finds 0775 root:root ready and logs nothing.
        QTest::newRow("root: a ready folder is left alone") << "root" << false << "grant" << true << 022
            << QStringList{"dir|ok|0775|root|root"} << QStringList{"fixup", "ok"} << 0 << "" << QStringList{"<nothing>"}
            << QStringList{"ok=dir|0775|root|root"} << 0;
    }

    void noAdministratorsGroup()
    {
        // Only the root parent removes the groups, restoring them when this function ends; the
        // child run uses the changed overlay.
        std::optional<meridontest::SavedGroupFiles> saved;
        if (!meridontest::isChildRun() && meridontest::readyAsRoot()) {
            saved.emplace();
            for (const char* name : {"admin", "sudo", "wheel"})
                QVERIFY2(meridontest::removeGroup(QString::fromLatin1(name)), name);
        }
        scenario();
    }

    // A link on the way to a folder under the resource parent, put there by a
    // user who is not root (or in a folder such a user may write): every
    // operation refuses it and changes nothing at all, here or where it leads.
    // Only a link of root's in a folder no one else may write is followed.
    void linksOnTheWay_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QStringList>("operation");
        QTest::addColumn<int>("code");
        // Names from changes() that may appear once each; any other change fails the row.
        QTest::addColumn<QStringList>("changed"); // what may differ afterwards; nothing else
        // victim belongs to nobody and holds a file; no row may change either of them.
        const QStringList victim = {"dir|victim|0700|nobody|nogroup", "file|victim/secret|nobody|nogroup"};
        // Q is root's but group-writable for admin.
        const QStringList q = victim + QStringList{"dir|Q|0775|root|admin"};
        // A link owned by nobody stands where the parent should be, and it leads to victim.
        QTest::newRow("the parent is a link") << (victim + QStringList{"dir|L|0775|root|admin", "link|L/Q|victim|nobody"})
                                              << QStringList{"verify", "L/Q", "DOVO300"} << 10 << QStringList();
        QTest::newRow("the parent to be made is a link") << (victim + QStringList{"dir|L|0775|root|admin", "link|L/Q|victim|nobody"})
                                                         << QStringList{"resource", "L/Q", "DOVO300"} << 10 << QStringList();
        // The database folder itself is nobody's link to victim.
        QTest::newRow("the database folder is a link") << (q + QStringList{"link|Q/DOVO300|victim|nobody"})
                                                       << QStringList{"verify", "Q", "DOVO300"} << 10 << QStringList();
        // The link is a component of the sub-folder path, not its end.
        QTest::newRow("the database folder on the way is a link") << (q + QStringList{"link|Q/DOVO300|victim|nobody"})
                                                                  << QStringList{"verify", "Q", "DOVO300/inner"} << 10 << QStringList();
        QTest::newRow("a folder in the database folder is a link")
            << (q + QStringList{"dir|Q/DOVO300|0775|nobody|admin", "link|Q/DOVO300/sub|victim|nobody"})
            << QStringList{"verify", "Q/DOVO300/sub", "DOVO300"} << 10 << QStringList();
        // A link where a new folder is to be made; it must not be made through.
        QTest::newRow("the name to be made is a link")
            << (q + QStringList{"dir|Q/DOVO300|0775|nobody|admin", "link|Q/DOVO300/DOVO300_0|victim|nobody"})
            << QStringList{"product", "Q/DOVO300/DOVO300_0"} << 10 << QStringList();
        // fixup must not change the owner or mode of what the link leads to.
        QTest::newRow("the folder to repair is a link") << (q + QStringList{"link|Q/DOVO300|victim|nobody"})
                                                        << QStringList{"fixup", "Q/DOVO300"} << 10 << QStringList();
        // Even root's link is refused when the folder holding it is writable by admin.
        QTest::newRow("root's link where others may write") << (victim + QStringList{"dir|W|0775|root|admin", "link|W/Q|victim|root"})
                                                            << QStringList{"verify", "W/Q", "DOVO300"} << 10 << QStringList();
        // R is 0755 root:root and the link is root's, so it is followed; the only change is the
        // new realQ/DOVO300.
        QTest::newRow("root's link where only root may write is followed")
            << QStringList{"dir|R|0755|root|root", "dir|realQ|0775|root|admin", "link|R/Q|realQ|root"}
            << QStringList{"verify", "R/Q", "DOVO300"} << 0 << QStringList{"realQ/DOVO300"};
    }

    void linksOnTheWay()
    {
        QFETCH(QStringList, layout);
        QFETCH(QStringList, operation);
        QFETCH(int, code);
        QFETCH(QStringList, changed);
        MERIDON_REQUIRE_ROOT_INSIDE("");
        QDir(base()).removeRecursively();
        QVERIFY(QDir().mkpath(base()));
        for (const QString& entry : layout)
            QVERIFY2(lay(base(), entry), qPrintable(entry));
        // Taken after the layout, so only the operation's changes count.
        const QMap<QString, QString> before = snapshot(base());

        gSystemScope = true;
        // Runs here as root in system scope, with no child.
        gAdminGid = getGroupId("admin");
        // Root asks for no rights; should a step ask all the same, it gets them.
        meridontest::BoxAnswerer boxes({}, QStringLiteral("Continue"));
        const QByteArray a = (base() + QLatin1Char('/') + operation.value(1)).toLocal8Bit();
        const QByteArray b = operation.value(2).toLocal8Bit();
        const QString op = operation.first();
        const Outcome o = capture([&] {
            if (op == QLatin1String("fixup"))
                return fixupDirectory(a.constData());
            if (op == QLatin1String("product"))
                return createProductDirectory(a.constData());
            if (op == QLatin1String("resource"))
                return createResourceDirectory(a.constData(), b.constData());
            return verifyResourceDirectory(a.constData(), b.constData());
        });
        if (gMacAuthorizationRef)
            freeAuthority(&gMacAuthorizationRef);
        gSystemScope = false;

        QVERIFY2(o.code == code, qPrintable(QStringLiteral("result %1\n%2").arg(o.code).arg(o.err)));
        // A refused link gives 10, and its message mentions a symbolic link.
        if (code == 10)
            QVERIFY2(o.err.contains(QLatin1String("symbolic link")), qPrintable(o.err));
        // Each allowed name takes one matching line. The search runs from the end, where new
        // entries are listed, and ':' stops "realQ/DOVO300" from matching deeper names.
        QStringList found = changes(before, snapshot(base()));
        for (const QString& name : changed) {
            int at = found.size() - 1;
            while (at >= 0 && !found.at(at).startsWith(name + QLatin1Char(':')))
                --at;
            QVERIFY2(at >= 0, qPrintable(name + QStringLiteral(" unchanged; changed:\n") + found.join(QLatin1Char('\n'))));
            found.removeAt(at);
        }
        // Whatever is left is a change that no row allows.
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // The notice that comes before the rights prompt gives a user time to put
    // a link where a folder was checked. Run as "nobody", whose database folder
    // needs the group admin (so rights are asked for), and who swaps a folder
    // for a link while the notice is shown; the rights are granted. What the
    // link leads to, and the folder that was swapped away, are unchanged.
    void swappedAtTheNotice_data()
    {
        QTest::addColumn<QStringList>("operation");
        // The swap steps run as nobody, while the notice is open.
        QTest::addColumn<QStringList>("swap");      // rename|FROM|TO, link|NAME|TARGET, as nobody
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("unchanged"); // folders whose every entry stays as it was
        // The chosen folder itself becomes a link to victim, so the result is 10, and victim, mine
        // and the moved folder stay unchanged.
        QTest::newRow("the chosen folder becomes a link")
            << QStringList{"verify", "Q/DOVO300", "sub"}
            << QStringList{"rename|Q/DOVO300/sub|Q/DOVO300/sub.was", "link|Q/DOVO300/sub|victim"} << 10
            << QStringList{"victim", "mine", "Q/DOVO300/sub.was"};
        // The folder checked (now sub.was) gets the new folder; nothing that
        // the link leads to is touched.
        QTest::newRow("the folder above becomes a link to planted links")
            << QStringList{"verify", "Q/DOVO300/sub", "DOVO300_0"}
            << QStringList{"rename|Q/DOVO300/sub|Q/DOVO300/sub.was", "link|Q/DOVO300/sub|mine"} << 0
            << QStringList{"victim", "mine"};
    }

    // Both halves meet here: the child runs verify while a timer swaps entries at the notice, and
    // the parent lays out the entries and compares them afterwards.
    void swappedAtTheNotice()
    {
        QFETCH(QStringList, operation);
        QFETCH(QStringList, swap);
        QFETCH(int, code);
        QFETCH(QStringList, unchanged);
        if (meridontest::isChildRun()) {
            gSystemScope = true;
            gAdminGid = getGroupId("admin");
            // The swap happens only once; later boxes are just answered.
            bool swapped = false;
            QTimer notice;
            connect(&notice, &QTimer::timeout, this, [&] {
                // The timer fires from the box's own event loop, so the open notice is the active
                // modal widget.
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                for (const QString& step : swap) {
                    if (swapped)
                        break;
                    const QStringList f = step.split(QLatin1Char('|'));
                    const QByteArray one = (base() + QLatin1Char('/') + f.value(1)).toLocal8Bit();
                    const QByteArray two = (base() + QLatin1Char('/') + f.value(2)).toLocal8Bit();
                    // rename moves FROM to TO; link makes NAME a link to TARGET, both under the
                    // base folder.
                    const bool done = f.first() == QLatin1String("rename") ? rename(one.constData(), two.constData()) == 0
                                                                           : symlink(two.constData(), one.constData()) == 0;
                    // A failed step is only warned about, and the test goes on.
                    if (!done)
                        qWarning("swap step failed: %s", qPrintable(step));
                }
                swapped = true;
                // Continue is preferred, otherwise the first button, and a box without buttons is
                // accepted.
                QAbstractButton* answer = box->buttons().value(0);
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == QLatin1String("Continue"))
                        answer = button;
                }
                if (answer)
                    answer->click();
                else
                    box->accept();
            });
            // Every 5 ms, so the swap happens while the notice is still open.
            notice.start(5);
            const QByteArray a = (base() + QLatin1Char('/') + operation.value(1)).toLocal8Bit();
            const QByteArray b = operation.value(2).toLocal8Bit();
            const Outcome o = capture([&] { return verifyResourceDirectory(a.constData(), b.constData()); });
            notice.stop();
            if (gMacAuthorizationRef)
                freeAuthority(&gMacAuthorizationRef);
            gSystemScope = false;
            // Without a notice nothing was swapped, and the row would prove nothing.
            QVERIFY2(swapped, "no notice was shown");
            QVERIFY2(o.code == code, qPrintable(QStringLiteral("result %1\n%2\nlog:\n%3").arg(o.code).arg(o.err, o.log)));
            return;
        }

        MERIDON_REQUIRE_ROOT_INSIDE("");
        QDir(base()).removeRecursively();
        QVERIFY(QDir().mkpath(base()));
        // DOVO300 is nobody:nogroup and needs group admin, so rights are asked for. victim is
        // root-only with a secret, and mine holds nobody's link to victim.
        const QStringList layout = {"dir|Q|0775|root|admin", "dir|Q/DOVO300|0775|nobody|nogroup",
                                    "dir|Q/DOVO300/sub|0755|nobody|nogroup", "dir|victim|0700|root|root",
                                    "file|victim/secret|root|root", "dir|mine|0755|nobody|nogroup",
                                    "link|mine/DOVO300_0|victim|nobody"};
        for (const QString& entry : layout)
            QVERIFY2(lay(base(), entry), qPrintable(entry));
        QMap<QString, QMap<QString, QString>> before;
        for (const QString& name : unchanged) {
            // Before the swap, "sub.was" does not exist yet, so its snapshot is taken from "sub",
            // the folder that will be renamed to it.
            const QString folder = base() + QLatin1Char('/') + (name == QLatin1String("Q/DOVO300/sub.was") ? QStringLiteral("Q/DOVO300/sub") : name);
            before[name] = snapshot(folder);
            // The "." entry adds the folder's own owner and mode.
            before[name].insert(QStringLiteral("."), describe(folder));
        }
        QFile::remove(QString::fromLatin1(kRecord));
        QProcessEnvironment env;
        env.insert(QStringLiteral("MERIDON_ELEVATION_PROGRAM"), QStringLiteral(ELEVATION_STANDIN));
        env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_RECORD"), QString::fromLatin1(kRecord));
        env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_ANSWER"), QStringLiteral("grant"));
        // No groups, so nobody is outside admin and sees the notice.
        const meridontest::ChildRun run = meridontest::runAsNobody({}, env);
        QVERIFY2(run.ok, qPrintable(run.report));
        // One request: the grant after the notice.
        QCOMPARE(elevationRequests(), 1);
        for (const QString& name : unchanged) {
            // After the swap, "sub.was" is read under its new name.
            const QString folder = base() + QLatin1Char('/') + name;
            QMap<QString, QString> after = snapshot(folder);
            after.insert(QStringLiteral("."), describe(folder));
            const QStringList found = changes(before.value(name), after);
            QVERIFY2(found.isEmpty(), qPrintable(name + QStringLiteral(":\n") + found.join(QLatin1Char('\n'))));
        }
    }

    // Logins and groups whose names are numbers: a login called as the
    // installing user's number (nobody's) with another number, and a group
    // called as admin's number with another number. Every folder still goes
    // to nobody and to admin.
    void allDigitNames_data()
    {
        addScenarioColumns();
        // DOVO300 is made with rights and must end as nobody:admin, not as the login named by
        // nobody's number.
        QTest::newRow("the database folder made for the user") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|Q|0775|root|admin"} << QStringList{"verify", "Q", "DOVO300"} << 0 << "~Permission denied"
            << QStringList{"createProductDirectory: succeeded\n"} << QStringList{"Q/DOVO300=dir|0775|nobody|admin"} << 1;
        // The group must be admin, not the group named by admin's number.
        QTest::newRow("the user's folder gets the group") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|f|0755|nobody|nogroup"} << QStringList{"fixup", "f"} << 0 << ""
            << QStringList{"fixupDirectory: succeeded\n"} << QStringList{"f=dir|0775|nobody|admin"} << 1;
        // The parent made with rights must get admin's gid.
        QTest::newRow("the parent made with the group") << "nobody" << false << "grant" << true << 022
            << QStringList{"dir|L|0755|root|root"} << QStringList{"resource", "L/Q", "DOVO300"} << 0 << "~Permission denied"
            << QStringList{"createResourceDirectory: succeeded\n"}
            << QStringList{"L/Q=dir|0775|root|admin", "L/Q/DOVO300=dir|0775|nobody|admin"} << 1;
    }

    void allDigitNames()
    {
        std::optional<meridontest::SavedGroupFiles> saved;
        const QString login = QString::number(userId(QStringLiteral("nobody")));
        // Its destructor runs userdel when the function ends, even after a failed QVERIFY, and
        // only if a login was added.
        struct LoginRemoved {
            QString name;
            ~LoginRemoved()
            {
                if (!name.isEmpty())
                    QProcess::execute(QStringLiteral("userdel"), {name});
            }
        } removed;
        if (!meridontest::isChildRun() && meridontest::readyAsRoot()) {
            saved.emplace();
            // A login named by nobody's uid number, with uid 1500.
            QVERIFY(meridontest::addUser(login, 1500));
            removed.name = login;
            // A group named by admin's gid number, with gid 1600.
            QVERIFY(meridontest::addGroup(QString::number(groupId(QStringLiteral("admin"))), 1600));
            // Confirms that the new login resolves to its own uid.
            QCOMPARE(userId(login), uid_t(1500));
        }
        scenario();
    }

    // Where the machine has no group "admin", its administrators' group answers to that name.
    void adminGroupStandIn_data()
    {
        // Groups are added first and then removed; answers names the group that "admin" should
        // resolve to, with empty meaning none.
        QTest::addColumn<QStringList>("remove");
        QTest::addColumn<QStringList>("add");
        QTest::addColumn<QString>("answers");
        QTest::newRow("admin exists") << QStringList() << QStringList{"sudo", "wheel"} << "admin";
        QTest::newRow("sudo stands in") << QStringList{"admin"} << QStringList{"sudo", "wheel"} << "sudo";
        QTest::newRow("wheel stands in") << QStringList{"admin", "sudo"} << QStringList{"wheel"} << "wheel";
        QTest::newRow("none") << QStringList{"admin", "sudo", "wheel"} << QStringList() << "";
    }

    void adminGroupStandIn()
    {
        QFETCH(QStringList, remove);
        QFETCH(QStringList, add);
        QFETCH(QString, answers);
        MERIDON_REQUIRE_ROOT_INSIDE("");
        // Changes the group files of the overlay; put back at the end so that the order of tests does not matter.
        const meridontest::SavedGroupFiles groupsPutBack;
        for (const QString& name : add)
            QVERIFY(meridontest::addGroup(name));
        for (const QString& name : remove)
            QVERIFY(meridontest::removeGroup(name));
        const gid_t expected = answers.isEmpty() ? gid_t(-1) : groupId(answers);
        const gid_t found = getGroupId("admin");
        const gid_t other = getGroupId("no-such-group-meridon");
        QCOMPARE(found, expected);
        QCOMPARE(other, gid_t(-1));
    }
};

MERIDON_PRIVATE_ROOT_TEST_MAIN(ProductDirectoriesTest)
#include "tst_productdirectories.moc"
