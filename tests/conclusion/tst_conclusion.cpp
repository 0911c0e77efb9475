// The conclusion page in a small wizard: a stand-in destination page that
// holds the field "path", then the page. Runs as root in a private overlay of
// / (tests/support/private-root), where "/Library/..." may be made and the
// system's copy and move tools may be replaced by gated ones.
#include "MacOnLinux/Preferences.h"
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacSpecific/TRNV/ConclusionPage.h"
#include "MacSpecific/TRNV/CopyThread.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/FileIdentity.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "ZKComputeControl/UsersAndGroups.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/LockHolder.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/SetupTestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWizard>

#include <atomic>
#include <memory>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>

namespace {

const QString kResourceParent = QStringLiteral("/Library/Application Support/Quorvane");
const QString kDefault = QStringLiteral("/Library/Application Support/Quorvane/DOVO300");
const char kGate[] = "/tmp/tool-gate";
const char kStarted[] = "/tmp/tool-started";

// Holds the field "path" as the destination page does: mandatory, so the
// page is complete only while the field is not empty.
class DestinationStandIn : public QWizardPage
{
public:
    DestinationStandIn()
    {
        auto* edit = new QLineEdit(this);
        edit->hide();
        registerField(QStringLiteral("path*"), edit);
    }
    int nextId() const override { return kConclusionPageId; }
};

class SmallWizard : public QWizard
{
public:
    SmallWizard()
    {
        setPage(kPickDestPageId, new DestinationStandIn);
        setPage(kConclusionPageId, conclusion = new ConclusionPage);
        setStartId(kPickDestPageId);
        resize(800, 560);
    }
    ConclusionPage* conclusion;
};

gid_t adminGroup()
{
    const group* g = getgrnam("admin");
    return g ? g->gr_gid : gid_t(-1);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

gid_t groupOf(const QString& path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_gid : gid_t(-1);
}

// Every entry under folder and the folder itself, links not followed: mode,
// owner, group and a link's target, one line each.
QStringList entriesOf(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QStringList paths{folder};
    while (it.hasNext())
        paths << it.next();
    for (const QString& path : paths) {
        struct stat st {};
        if (lstat(QFile::encodeName(path).constData(), &st) == 0)
            entries << QStringLiteral("%1 %2 %3 %4 %5").arg(path).arg(st.st_mode, 0, 8).arg(st.st_uid).arg(st.st_gid).arg(QFileInfo(path).symLinkTarget());
    }
    return entries;
}

QString systemPreference()
{
    const auto v = maclinux::copyValue(kEdition.preferenceKey, kEdition.preferenceDomain, maclinux::PrefUser::Any);
    return v && v->type == maclinux::PrefValue::Type::String ? QString::fromStdString(v->text) : QString();
}

// Three data files in a source folder, listed as the scan lists them.
QStringList makeSource(const QString& folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "/sub");
    const QStringList names = {"a.mrentry", "b.mrindex", "sub/c.mrkindex"};
    sResultList.clear();
    sResultIdentities.clear();
    for (const QString& name : names) {
        QFile f(folder + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(name.toUtf8());
        f.close();
        sResultList << QFileInfo(f.fileName());
        sResultIdentities << identityOf(f.fileName());
    }
    return {"a.mrentry", "b.mrindex", "c.mrkindex"};
}

// Replaces a system tool by one that, while the gate exists, notes its start
// and waits at the gate before it does its work.
bool gateTool(const QString& tool)
{
    if (!QFile::exists(tool + ".real") && !QFile::rename(tool, tool + ".real"))
        return false;
    QFile script(tool);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write(QStringLiteral("#!/bin/sh\nif [ -p %1 ]; then echo started >> %2; read line < %1; fi\nexec %3.real \"$@\"\n")
                     .arg(kGate, kStarted, tool).toUtf8());
    script.close();
    return chmod(QFile::encodeName(tool).constData(), 0755) == 0 && mkfifo(kGate, 0600) == 0;
}

// Opens the gate for a tool waiting at it and removes it, so that no later
// run waits: a test that stops early must not leave a copy hanging.
struct GateOpener {
    ~GateOpener()
    {
        const int fd = open(kGate, O_WRONLY | O_NONBLOCK);
        unlink(kGate);
        if (fd >= 0) {
            (void)!write(fd, "go\n", 3);
            close(fd);
        }
    }
};

void ungateTool(const QString& tool)
{
    unlink(kGate);
    if (QFile::exists(tool + ".real")) {
        QFile::remove(tool);
        QFile::rename(tool + ".real", tool);
    }
}

} // namespace

class ConclusionTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!meridontest::readyAsRoot())
            return;
        QVERIFY(meridontest::addGroup(QStringLiteral("admin")));
        gAdminGid = adminGroup();
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }

    void init()
    {
        if (!meridontest::readyAsRoot())
            return;
        QDir(kResourceParent).removeRecursively();
        QDir(QStringLiteral("/library")).removeRecursively();
        QDir(QStringLiteral("/Library/Application Support/QuorvaneX")).removeRecursively();
        QDir(QStringLiteral("/tmp/dest")).removeRecursively();
        QDir().mkpath(QStringLiteral("/tmp/dest"));
        gAdminGid = adminGroup();
        QFile::remove(QString::fromStdString(maclinux::preferencesFile(kEdition.preferenceDomain, maclinux::PrefUser::Any)));
        QFile::remove(QString::fromLatin1(kStarted));
    }

    void cleanup()
    {
        if (meridontest::readyAsRoot()) {
            ungateTool(QStringLiteral("/bin/cp"));
            ungateTool(QStringLiteral("/bin/mv"));
        }
        if (gMacAuthorizationRef)
            freeAuthority(&gMacAuthorizationRef);
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    void installs_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("before");    // "dir 0700" or "" (nothing there)
        QTest::addColumn<int>("mode");          // of the destination afterwards
        QTest::addColumn<bool>("adminGroup");   // the destination belongs to the group admin
        QTest::addColumn<bool>("resourceParentMade");
        QTest::addColumn<bool>("adminGroups");  // the machine has an administrators' group

        // Writable already: nothing prepared, nothing changed afterwards.
        QTest::newRow("existing folder, copy") << false << "/tmp/dest/db" << "dir 0700" << 0700 << false << false << true;
        QTest::newRow("existing folder, move") << true << "/tmp/dest/db" << "dir 0700" << 0700 << false << false << true;
        // Made by the page with the user's rights.
        QTest::newRow("new folder") << false << "/tmp/dest/db" << "" << 0755 << false << false << true;
        // Under the resource parent: made for all users and group-writable.
        QTest::newRow("default destination") << false << kDefault << "" << 0775 << true << true << true;
        QTest::newRow("numbered sibling") << false << kResourceParent + "/DOVO300_0" << "" << 0775 << true << true << true;
        QTest::newRow("deeper folder") << true << kDefault + "/DOVO300" << "" << 0775 << true << true << true;
        QTest::newRow("other letter case") << false << "/library/application support/quorvane/DOVO300" << "" << 0775 << true << false << true;
        // Only the name begins with the resource parent's: an ordinary folder.
        QTest::newRow("longer parent name") << false << "/Library/Application Support/QuorvaneX/DOVO300" << "" << 0755 << false << false << true;
        // Root installs on a machine without an administrators' group: root
        // has the rights, so no box says otherwise, and the location is recorded.
        QTest::newRow("default destination, no administrators' group") << false << kDefault << "" << 0775 << false << true << false;
        QTest::newRow("deeper folder, move, no administrators' group") << true << kDefault + "/DOVO300" << "" << 0775 << false << true
                                                                        << false;
    }

    void installs()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        QFETCH(bool, move);
        QFETCH(QString, dest);
        QFETCH(QString, before);
        QFETCH(int, mode);
        QFETCH(bool, adminGroup);
        QFETCH(bool, resourceParentMade);
        QFETCH(bool, adminGroups);
        meridontest::SavedGroupFiles groups;
        if (!adminGroups) {
            for (const char* name : {"admin", "sudo", "wheel"})
                QVERIFY(meridontest::removeGroup(QString::fromLatin1(name)));
            gAdminGid = getGroupId("admin"); // as the program finds it at its start
        }

        const QStringList names = makeSource(QStringLiteral("/tmp/source"));
        if (before == "dir 0700") {
            QVERIFY(QDir().mkpath(dest));
            QCOMPARE(chmod(QFile::encodeName(dest).constData(), 0700), 0);
        }
        QDir().mkpath(QStringLiteral("/Library/Application Support/QuorvaneX"));
        // What a Mac's case-insensitive start-up volume would find under this spelling.
        QDir().mkpath(QStringLiteral("/library/application support"));
        sCopyFiles = move;

        meridontest::BoxAnswerer answerer;
        SmallWizard wizard;
        wizard.show();
        wizard.setField("path", dest);
        wizard.next();
        QCOMPARE(wizard.currentId(), int(kConclusionPageId));
        ConclusionPage* page = wizard.conclusion;
        QCOMPARE(page->title(), QStringLiteral("Installing Database"));
        QCOMPARE(page->subTitle(), move ? QStringLiteral("Moving database files.")
                                        : QStringLiteral("Installing database. (This will take 2-3 minutes.)"));
        QCOMPARE(wizard.field("path").toString(), QString());
        QVERIFY(!wizard.button(QWizard::FinishButton)->isEnabled());
        QVERIFY(!wizard.button(QWizard::BackButton)->isEnabled());

        QTRY_VERIFY2_WITH_TIMEOUT(page->isComplete(), "waited for the install's result", 60000);
        QCOMPARE(page->title(), QStringLiteral("Database Installed"));
        QCOMPARE(page->subTitle(), QStringLiteral("The Meridon Ostrel Database is now ready for use."));
        QCOMPARE(wizard.field("path").toString(), dest);
        QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
        // Back stays disabled: no second install on the files already done.
        QVERIFY(!wizard.button(QWizard::BackButton)->isEnabled());
        QVERIFY(page->findChild<QProgressBar*>()->isHidden());

        for (const QString& name : names)
            QVERIFY2(QFile::exists(dest + "/" + name), qPrintable(name));
        for (const QFileInfo& source : sResultList)
            QCOMPARE(QFile::exists(source.absoluteFilePath()), !move);
        QCOMPARE(int(modeOf(dest)), mode);
        if (adminGroup)
            QCOMPARE(groupOf(dest), gAdminGid);
        QCOMPARE(QFileInfo::exists(kResourceParent), resourceParentMade);
        QCOMPARE(systemPreference(), dest);
        const auto flag = maclinux::copyValue("Preferences.KLBSettings", "com.quorv.Meridon", maclinux::PrefUser::Current);
        QVERIFY(flag);
        QCOMPARE(flag->integer, 1LL);
        // One box: the reason for rights to write the preference.
        QCOMPARE(answerer.seen.size(), 1);
        QVERIFY(answerer.seen[0].text.startsWith("KLB Installer needs to enable privileges to make the database readable for all users."));
    }

    // The folders above the resource parent that a Mac has and this machine
    // may lack are made as a Mac has them (root's, mode 0755); folders that
    // are there are left as they are.
    void standardFolders_data()
    {
        QTest::addColumn<QStringList>("present"); // made before, with mode 0750
        QTest::addColumn<int>("libraryMode");
        QTest::addColumn<int>("applicationSupportMode");
        QTest::newRow("no /Library") << QStringList() << 0755 << 0755;
        QTest::newRow("/Library alone") << QStringList{"/Library"} << 0750 << 0755;
        QTest::newRow("both there") << QStringList{"/Library", "/Library/Application Support"} << 0750 << 0750;
    }

    void standardFolders()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        QFETCH(QStringList, present);
        QFETCH(int, libraryMode);
        QFETCH(int, applicationSupportMode);
        QVERIFY(QDir(QStringLiteral("/Library")).removeRecursively());
        for (const QString& folder : present) {
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0750), 0);
        }
        makeSource(QStringLiteral("/tmp/source"));
        sCopyFiles = false;

        meridontest::BoxAnswerer answerer;
        SmallWizard wizard;
        wizard.show();
        wizard.setField("path", kDefault);
        wizard.next();
        QTRY_VERIFY2_WITH_TIMEOUT(wizard.conclusion->isComplete(), "waited for the install's result", 60000);
        QCOMPARE(wizard.conclusion->title(), QStringLiteral("Database Installed"));

        const QString applicationSupport = QStringLiteral("/Library/Application Support");
        QCOMPARE(int(modeOf(QStringLiteral("/Library"))), libraryMode);
        QCOMPARE(int(modeOf(applicationSupport)), applicationSupportMode);
        for (const QString& folder : {QStringLiteral("/Library"), applicationSupport}) {
            struct stat st {};
            QCOMPARE(stat(QFile::encodeName(folder).constData(), &st), 0);
            QCOMPARE(st.st_uid, uid_t(0));
            QCOMPARE(st.st_gid, gid_t(0));
        }
        QCOMPARE(int(modeOf(kResourceParent)), 0775);
        QCOMPARE(int(modeOf(kDefault)), 0775);
        QVERIFY(QFile::exists(kDefault + "/a.mrentry"));
        QCOMPARE(systemPreference(), kDefault);
    }

    void resultTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("cancelled") << -60006 << "" << "Cancel was pressed.";
        QTest::newRow("denied") << -60005 << "" << "The username entered does not have admin privileges.";
        QTest::newRow("described") << -100 << "Error message is:\nno room\n" << "Error message is:\nno room\n";
        QTest::newRow("other negative") << -43 << "ignored" << "A MacOS error occured (-43)";
        QTest::newRow("other positive") << 17 << "" << "A MacOS error occured (17)";
    }

    // A failed result is shown without asking for rights or writing anything.
    void resultTexts()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, subtitle);
        meridontest::BoxAnswerer answerer;
        SmallWizard wizard;
        ConclusionPage* page = wizard.conclusion;
        QVERIFY(QMetaObject::invokeMethod(page, "resultSet", Q_ARG(int, code), Q_ARG(QString, message)));
        QVERIFY(QMetaObject::invokeMethod(page, "handleResult"));
        QVERIFY(page->isComplete());
        QCOMPARE(page->title(), QStringLiteral("Database was not installed"));
        QCOMPARE(page->subTitle(), subtitle);
        QCOMPARE(answerer.seen.size(), 0);
        QCOMPARE(systemPreference(), QString());
    }

    // No data file found: the copy thread's first word stands.
    void nothingToCopy()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        sResultList.clear();
        sResultIdentities.clear();
        sCopyFiles = false;
        SmallWizard wizard;
        wizard.show();
        wizard.setField("path", QStringLiteral("/tmp/dest/db"));
        wizard.next();
        QTRY_VERIFY2_WITH_TIMEOUT(wizard.conclusion->isComplete(), "waited for the install's result", 60000);
        QCOMPARE(wizard.conclusion->title(), QStringLiteral("Database was not installed"));
        QCOMPARE(wizard.conclusion->subTitle(), QStringLiteral("The source database data files couldn't be found."));
        QCOMPARE(systemPreference(), QString());
        QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
    }

    // An empty field "path": the install goes to the edition's default destination.
    void emptyPathMeansDefault()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        makeSource(QStringLiteral("/tmp/source"));
        sCopyFiles = false;
        meridontest::BoxAnswerer answerer;
        SmallWizard wizard;
        wizard.show();
        wizard.next(); // the wizard itself does not hold Continue back; the page must cope
        QTRY_VERIFY2_WITH_TIMEOUT(wizard.conclusion->isComplete(), "waited for the install's result", 60000);
        QCOMPARE(wizard.conclusion->title(), QStringLiteral("Database Installed"));
        QCOMPARE(wizard.field("path").toString(), kDefault);
        QVERIFY(QFile::exists(kDefault + "/a.mrentry"));
        QCOMPARE(systemPreference(), kDefault);
    }

    // The preference tool runs but the preference does not hold the folder:
    // the page says so instead of reporting success.
    void preferenceNotWritten()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        makeSource(QStringLiteral("/tmp/source"));
        sCopyFiles = false;
        const QString plist = QString::fromStdString(maclinux::preferencesFile(kEdition.preferenceDomain, maclinux::PrefUser::Any));
        QDir().mkpath(QFileInfo(plist).path());
        QFile damaged(plist);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a property list");
        damaged.close();

        meridontest::BoxAnswerer answerer;
        SmallWizard wizard;
        wizard.show();
        wizard.setField("path", QStringLiteral("/tmp/dest/db"));
        wizard.next();
        QTRY_VERIFY2_WITH_TIMEOUT(wizard.conclusion->isComplete(), "waited for the install's result", 60000);
        QCOMPARE(wizard.conclusion->title(), QStringLiteral("Database was installed, but is not available"));
        QCOMPARE(wizard.conclusion->subTitle(), QStringLiteral("System-wide preferences could not be set"));
        QVERIFY(QFile::exists(QStringLiteral("/tmp/dest/db/a.mrentry")));
        QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
        QCOMPARE(readFile(plist), QByteArray("not a property list"));
    }

    // Another program holds the writers' lock of the system-wide preference
    // (hung, or stopped): the write, which runs while the window waits,
    // gives up after a few seconds, and the page says the preference could
    // not be set.
    void preferenceLocked()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        makeSource(QStringLiteral("/tmp/source"));
        sCopyFiles = false;
        const QString plist = QString::fromStdString(maclinux::preferencesFile(kEdition.preferenceDomain, maclinux::PrefUser::Any));
        QVERIFY(QDir().mkpath(QFileInfo(plist).path()));
        {
            LockHolder holder(QFile::encodeName(plist + ".lock"));
            QVERIFY(holder.held());
            meridontest::BoxAnswerer answerer;
            SmallWizard wizard;
            wizard.show();
            wizard.setField("path", QStringLiteral("/tmp/dest/db"));
            QElapsedTimer timer;
            timer.start();
            wizard.next();
            QTRY_VERIFY2_WITH_TIMEOUT(wizard.conclusion->isComplete(), "waited for the install's result", 60000);
            QVERIFY2(timer.elapsed() < 30000, qPrintable(QString("done after %1 ms").arg(timer.elapsed())));
            QCOMPARE(wizard.conclusion->title(), QStringLiteral("Database was installed, but is not available"));
            QCOMPARE(wizard.conclusion->subTitle(), QStringLiteral("System-wide preferences could not be set"));
            QVERIFY(QFile::exists(QStringLiteral("/tmp/dest/db/a.mrentry")));
            QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
        }
        QVERIFY(!QFile::exists(plist));
        QCOMPARE(systemPreference(), QString());
        QFile::remove(plist + ".lock");
    }

    void closeDuringCopy_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("copy") << false;
        QTest::newRow("move") << true;
    }

    // Back cannot be used while the copy runs. A wizard ended all the same
    // (not by Cancel, Escape or its close button, which it refuses then, but
    // by the program, as when the user logs out) stops the copy after the
    // file in hand, waits for the thread and records nothing.
    void closeDuringCopy()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        QFETCH(bool, move);
        const QString tool = move ? QStringLiteral("/bin/mv") : QStringLiteral("/bin/cp");
        makeSource(QStringLiteral("/tmp/source"));
        const QList<QFileInfo> files = sResultList;
        sCopyFiles = move;
        QVERIFY(gateTool(tool));

        CopyThread* thread = nullptr;
        {
            SmallWizard wizard;
            GateOpener openedOnEarlyReturn;
            wizard.show();
            wizard.setField("path", QStringLiteral("/tmp/dest/db"));
            wizard.next();
            QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(QString::fromLatin1(kStarted)), "waited for the copy tool to start", 60000);
            thread = wizard.conclusion->findChild<CopyThread*>();
            QVERIFY(thread);
            QVERIFY(thread->isRunning());
            QVERIFY(!wizard.button(QWizard::BackButton)->isEnabled());
            QTest::mouseClick(wizard.button(QWizard::BackButton), Qt::LeftButton);
            QCOMPARE(wizard.currentId(), int(kConclusionPageId));

            // Lets the tool in hand go on once the stop has been asked for.
            std::thread opener([thread] {
                while (!thread->isInterruptionRequested())
                    std::this_thread::yield();
                const int fd = open(kGate, O_WRONLY);
                unlink(kGate);
                if (fd >= 0) {
                    (void)!write(fd, "go\n", 3);
                    close(fd);
                }
            });
            wizard.reject();
            opener.join();
            QVERIFY(thread->isFinished());
            QVERIFY(!wizard.conclusion->isComplete());
        }
        ungateTool(tool);

        QVERIFY(QFile::exists(QStringLiteral("/tmp/dest/db/a.mrentry")));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/dest/db/b.mrindex")));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/dest/db/c.mrkindex")));
        QCOMPARE(QFile::exists(files[0].absoluteFilePath()), !move);
        QVERIFY(QFile::exists(files[1].absoluteFilePath()));
        QVERIFY(QFile::exists(files[2].absoluteFilePath()));
        QCOMPARE(systemPreference(), QString());
    }

    void destinationIsLink_data()
    {
        QTest::addColumn<bool>("targetThere");
        QTest::newRow("link to a folder") << true;
        QTest::newRow("link to nothing") << false;
    }

    // A destination that is a link when the install starts is refused, not
    // followed: nothing is made or written where it leads, nothing recorded.
    void destinationIsLink()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        QFETCH(bool, targetThere);
        makeSource(QStringLiteral("/tmp/source"));
        sCopyFiles = false;
        const QString target = QStringLiteral("/tmp/dest/target");
        if (targetThere)
            QVERIFY(QDir().mkdir(target));
        QVERIFY(QFile::link(target, QStringLiteral("/tmp/dest/db")));

        meridontest::BoxAnswerer answerer;
        SmallWizard wizard;
        wizard.show();
        wizard.setField("path", QStringLiteral("/tmp/dest/db"));
        wizard.next();
        QTRY_VERIFY2_WITH_TIMEOUT(wizard.conclusion->isComplete(), "waited for the install's result", 60000);
        QCOMPARE(wizard.conclusion->title(), QStringLiteral("Database was not installed"));
        QCOMPARE(wizard.conclusion->subTitle(),
                 QStringLiteral("KLB Installer will not install the database through a link: choose the folder it leads to."));
        QCOMPARE(QFileInfo::exists(target), targetThere);
        if (targetThere)
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        for (const QFileInfo& source : sResultList)
            QVERIFY(QFile::exists(source.absoluteFilePath()));
        QCOMPARE(answerer.seen.size(), 0);
        QCOMPARE(systemPreference(), QString());
    }

    void linkUnderTheResourceParent_data()
    {
        QTest::addColumn<QStringList>("folders"); // made first, as "PATH OWNER MODE"
        QTest::addColumn<QString>("link");        // made by that owner: leads to /tmp/victim
        QTest::addColumn<QString>("dest");
        const QString parentMade = kResourceParent + " root 0775";
        QTest::newRow("the resource parent") << QStringList() << kResourceParent << kDefault;
        QTest::newRow("the database folder, destination missing") << QStringList{parentMade} << kDefault << kDefault + "/sub";
        QTest::newRow("the database folder, destination there") << QStringList{parentMade} << kDefault << kDefault + "/inner";
        QTest::newRow("a folder in the database folder")
            << QStringList{parentMade, kDefault + " nobody 0775"} << kDefault + "/sub" << kDefault + "/sub/DOVO300_0";
    }

    // A destination under the resource parent that leads through a link of a
    // user's (who owns the database folder an earlier install handed over) is
    // refused with its own text: nothing where the link leads, nor on the
    // way, changes owner, group or mode, and nothing is recorded.
    void linkUnderTheResourceParent()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        QFETCH(QStringList, folders);
        QFETCH(QString, link);
        QFETCH(QString, dest);
        makeSource(QStringLiteral("/tmp/source"));
        sCopyFiles = false;
        const passwd* nobody = getpwnam("nobody");
        QVERIFY(nobody);
        QVERIFY(QDir().mkpath(QStringLiteral("/Library/Application Support")));
        // The next case's clean-up removes folders, not links.
        struct LinkRemoved {
            QString path;
            ~LinkRemoved() { QFile::remove(path); }
        } removed{link};
        for (const QString& entry : folders) {
            const QStringList f = entry.split(QLatin1Char(' '));
            const QString path = f.mid(0, f.size() - 2).join(QLatin1Char(' '));
            QVERIFY(QDir().mkpath(path));
            const QByteArray p = QFile::encodeName(path);
            QCOMPARE(chown(p.constData(), f.value(f.size() - 2) == "root" ? 0 : nobody->pw_uid, gAdminGid), 0);
            QCOMPARE(chmod(p.constData(), f.last().toUInt(nullptr, 8)), 0);
        }
        const QString victim = QStringLiteral("/tmp/victim");
        QDir(victim).removeRecursively();
        QVERIFY(QDir().mkpath(victim + "/inner"));
        QVERIFY(meridontest::writeFile(victim + "/secret", "mine"));
        QCOMPARE(chown(QFile::encodeName(victim).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        QCOMPARE(chmod(QFile::encodeName(victim).constData(), 0700), 0);
        QVERIFY(QFile::link(victim, link));
        QCOMPARE(lchown(QFile::encodeName(link).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        const QStringList victimBefore = entriesOf(victim);
        const QStringList libraryBefore = entriesOf(QStringLiteral("/Library"));

        meridontest::BoxAnswerer answerer;
        SmallWizard wizard;
        wizard.show();
        wizard.setField("path", dest);
        wizard.next();
        QTRY_VERIFY2_WITH_TIMEOUT(wizard.conclusion->isComplete(), "waited for the install's result", 60000);
        QCOMPARE(wizard.conclusion->title(), QStringLiteral("Database was not installed"));
        QCOMPARE(wizard.conclusion->subTitle(),
                 QStringLiteral("KLB Installer will not install the database through a link: choose the folder it leads to."));
        QCOMPARE(entriesOf(victim), victimBefore);
        QCOMPARE(entriesOf(QStringLiteral("/Library")), libraryBefore);
        for (const QFileInfo& source : sResultList)
            QVERIFY(QFile::exists(source.absoluteFilePath()));
        QCOMPARE(systemPreference(), QString());
    }

    void destinationReplacedDuringCopy_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<int>("during"); // the data file, of 3, whose tool is held while the name changes
        for (bool move : {false, true}) {
            QTest::addRow("%s, during file 1", move ? "move" : "copy") << move << 1;
            QTest::addRow("%s, during the last file", move ? "move" : "copy") << move << 3;
        }
    }

    // While a tool is held, the destination is renamed and a link to a
    // root-only folder put under its name, as the owner of the folder around
    // it could: the files done stay in the folder the install prepared, none
    // reaches the root-only folder, the install fails with both names, and
    // neither preference is written.
    void destinationReplacedDuringCopy()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        QFETCH(bool, move);
        QFETCH(int, during);
        const QString tool = move ? QStringLiteral("/bin/mv") : QStringLiteral("/bin/cp");
        const QStringList names = makeSource(QStringLiteral("/tmp/source"));
        const QList<QFileInfo> files = sResultList;
        sCopyFiles = move;
        const QString dest = QStringLiteral("/tmp/dest/db");
        const QString renamed = QStringLiteral("/tmp/dest/db.old");
        const QString rootOnly = QStringLiteral("/tmp/dest/root-only");
        QVERIFY(QDir().mkdir(rootOnly));
        QCOMPARE(chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
        // The flag of an earlier case, still staged in this process, removed.
        maclinux::setAppValue("Preferences.KLBSettings", std::nullopt, "com.quorv.Meridon");
        QVERIFY(gateTool(tool));

        meridontest::BoxAnswerer answerer;
        SmallWizard wizard;
        GateOpener openedOnEarlyReturn;
        wizard.show();
        wizard.setField("path", dest);
        wizard.next();
        for (int run = 1; run <= 3; ++run) {
            QTRY_VERIFY2_WITH_TIMEOUT(readFile(QString::fromLatin1(kStarted)).count('\n') == run,
                                      qPrintable(QString("waited for tool run %1 at the gate").arg(run)), 60000);
            if (run == during) {
                QVERIFY(QDir().rename(dest, renamed));
                QVERIFY(QFile::link(rootOnly, dest));
            }
            const int fd = open(kGate, O_WRONLY);
            QVERIFY(fd >= 0);
            QCOMPARE(write(fd, "go\n", 3), ssize_t(3));
            close(fd);
            if (run == during)
                break;
        }
        unlink(kGate);
        QTRY_VERIFY2_WITH_TIMEOUT(wizard.conclusion->isComplete(), "waited for the install's result", 60000);

        ConclusionPage* page = wizard.conclusion;
        QCOMPARE(page->title(), QStringLiteral("Database was not installed"));
        const QString shown = page->subTitle() + "\n" + page->findChild<QPlainTextEdit*>()->toPlainText();
        QVERIFY2(shown.contains("The destination folder " + dest + " was renamed or replaced during the install."), qPrintable(shown));
        QVERIFY2(shown.contains("The folder prepared for the install is now " + renamed + "."), qPrintable(shown));
        QVERIFY2(shown.contains(QString("The install was stopped after %1 of 3 data files.").arg(during)), qPrintable(shown));
        QCOMPARE(QDir(rootOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(QDir(renamed).entryList(QDir::Files, QDir::Name), names.mid(0, during));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(QFile::exists(files[i].absoluteFilePath()), i >= during || !move);
        QCOMPARE(systemPreference(), QString());
        QVERIFY(!maclinux::copyValue("Preferences.KLBSettings", "com.quorv.Meridon", maclinux::PrefUser::Current));
        QCOMPARE(answerer.seen.size(), 0);
    }

    // The copy done, the name changes while the user is asked for rights to
    // record the folder: nothing is recorded and the folder the link leads
    // to keeps its mode; the install's folder alone gets the group's rights.
    void destinationReplacedDuringRightsPrompt()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" for /Library paths");
        makeSource(QStringLiteral("/tmp/source"));
        sCopyFiles = false;
        const QString renamed = kResourceParent + "/DOVO300.old";
        const QString rootOnly = QStringLiteral("/tmp/dest/root-only");
        QVERIFY(QDir().mkdir(rootOnly));
        QCOMPARE(chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);

        // The swap when the box shows, then the box answered as usual.
        std::unique_ptr<meridontest::BoxAnswerer> answerer;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (answerer || !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                return;
            QDir().rename(kDefault, renamed);
            QFile::link(rootOnly, kDefault);
            answerer.reset(new meridontest::BoxAnswerer);
        });
        watch.start(10);
        SmallWizard wizard;
        wizard.show();
        wizard.setField("path", kDefault);
        wizard.next();
        QTRY_VERIFY2_WITH_TIMEOUT(wizard.conclusion->isComplete(), "waited for the install's result", 60000);
        watch.stop();

        QVERIFY(answerer);
        QCOMPARE(wizard.conclusion->title(), QStringLiteral("Database was not installed"));
        const QString shown = wizard.conclusion->subTitle() + "\n" + wizard.conclusion->findChild<QPlainTextEdit*>()->toPlainText();
        QVERIFY2(shown.contains("The destination folder " + kDefault + " was renamed or replaced during the install."), qPrintable(shown));
        QCOMPARE(systemPreference(), QString());
        QCOMPARE(int(modeOf(rootOnly)), 0700);
        QVERIFY(QFile::exists(renamed + "/a.mrentry"));
    }

private:
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_home;
};

MERIDON_PRIVATE_ROOT_TEST_MAIN(ConclusionTest)
#include "tst_conclusion.moc"
