#pragma once
// The one way a test reaches fixed system paths ("/Library/...",
// "/Volumes/USB DISK", "/etc/...", "/tmp/<name>") without touching this
// machine: it runs as root inside tests/support/private-root, a private
// overlay of / that vanishes when the run ends. Every way in sets one marker,
// MERIDON_INSIDE_PRIVATE_ROOT, and goes through that script:
//
//   MERIDON_PRIVATE_ROOT_TEST_MAIN(TestClass[, root])
//       the whole program runs inside; exit 77 there means "cannot run here"
//       (register the test with SKIP_RETURN_CODE 77). A function that needs
//       it starts with MERIDON_REQUIRE_ROOT_INSIDE("why").
//   MERIDON_CASE_IN_PRIVATE_ROOT([root])
//       at the top of a test function: in the test's own process, the current
//       function and data row run again inside and their verdict is this
//       row's (a skip inside is a skip here); inside, the function goes on.
//   startInPrivateRoot(process, root, program, arguments)
//       any other program, inside.
//
// A PrivateRoot says what the root holds beyond the overlay of /: separate
// volumes, real folders kept, and environment for the program inside.
// runAsNobody() (or runAsUser()) runs the current row again inside as another
// user; that run sees isChildRun(). mountNearlyFull() puts a (nearly) full
// volume at a folder, keeping what the folder held in view.
#include "tests/support/ProcessAsUser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#if __has_include(<QApplication>) // a program without widgets reruns cases only
#include <QApplication>
#endif

namespace meridontest {

inline const char kInsideMarker[] = "MERIDON_INSIDE_PRIVATE_ROOT";
inline const char kChildRunMarker[] = "MERIDON_CHILD_RUN";

struct PrivateRoot {
    QStringList volumes;     // "PATH" or "PATH:SIZE" (mount's size=, e.g. "4m"): a tmpfs of its own
    QStringList keep;        // real folders that stay the real ones inside, so what is written there stays
    QStringList environment; // "NAME=value" for the program inside
};

inline QString privateRootScript()
{
    return QStringLiteral(MERIDON_PRIVATE_ROOT);
}

// The marker alone could leak into a run outside; the root file system being
// an overlay is what makes writing to fixed paths harmless.
inline bool insidePrivateRoot()
{
    constexpr long kOverlayMagic = 0x794c7630;
    struct statfs root;
    return qEnvironmentVariable(kInsideMarker) == QLatin1String("1") && statfs("/", &root) == 0
        && root.f_type == kOverlayMagic;
}

// Inside and root with the whole id range (not a user namespace that maps
// only root): groups, other users and set-user-id programs work.
inline bool readyAsRoot()
{
    return insidePrivateRoot() && ProcessAsUser::canRunAsAnotherUser();
}

inline bool isChildRun()
{
    return qEnvironmentVariableIsSet(kChildRunMarker);
}

// private-root's arguments for running program inside root.
inline QStringList privateRootArguments(const PrivateRoot& root, const QString& program, const QStringList& arguments)
{
    QStringList all;
    for (const QString& volume : root.volumes)
        all << QStringLiteral("--volume") << volume;
    for (const QString& folder : root.keep)
        all << QStringLiteral("--keep") << folder;
    all << QStringLiteral("--") << program << arguments;
    return all;
}

inline void startInPrivateRoot(QProcess& process, const PrivateRoot& root, const QString& program,
                               const QStringList& arguments)
{
    QProcessEnvironment env = process.processEnvironment();
    if (env.isEmpty())
        env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kInsideMarker), QStringLiteral("1"));
    for (const QString& item : root.environment)
        env.insert(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(privateRootScript(), privateRootArguments(root, program, arguments));
}

// Execs private-root with this program unless already inside; returns when that is not possible.
inline void enterPrivateRoot(int argc, char** argv, const PrivateRoot& root = {})
{
    if (qEnvironmentVariableIsSet(kInsideMarker))
        return;
    const QByteArray script = QFile::encodeName(privateRootScript());
    if (access(script.constData(), X_OK) != 0)
        return;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    std::vector<QByteArray> words{script};
    for (const QString& word : privateRootArguments(root, QString::fromLocal8Bit(self), arguments))
        words.push_back(word.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    for (const QString& item : root.environment)
        qputenv(item.section(QLatin1Char('='), 0, 0).toLocal8Bit().constData(), item.section(QLatin1Char('='), 1).toLocal8Bit());
    setenv(kInsideMarker, "1", 1);
    fflush(nullptr);
    execv(script.constData(), args.data());
    unsetenv(kInsideMarker);
}

inline QString currentCase()
{
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag() && *QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromUtf8(QTest::currentDataTag());
    return function;
}

struct InsideRun {
    int exitCode = -1;   // 77: no private root on this machine
    bool finished = false;
    QByteArray output;
};

// Runs this program's current function and data row again inside root.
inline InsideRun rerunInPrivateRoot(const PrivateRoot& root = {}, int timeoutMs = 240000)
{
    InsideRun run;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    startInPrivateRoot(p, root, QCoreApplication::applicationFilePath(), {currentCase()});
    if (!p.waitForStarted(timeoutMs)) {
        run.output = "cannot start " + QFile::encodeName(privateRootScript()) + ": " + p.errorString().toUtf8();
        return run;
    }
    run.finished = p.waitForFinished(timeoutMs);
    if (!run.finished) {
        p.kill();
        p.waitForFinished();
    }
    run.output = p.readAll();
    if (run.finished && p.exitStatus() == QProcess::NormalExit)
        run.exitCode = p.exitCode();
    return run;
}

// What a run's output says about why it skipped: its "SKIP" lines.
inline QByteArray skipReason(const QByteArray& output)
{
    QByteArray reason;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("SKIP   :"))
            reason += line.mid(9) + '\n';
    }
    return reason.trimmed();
}

// Makes /tmp read-only in this private root, keeping what it holds in view
// (the tests' own programs may live there). False when the mount is refused.
inline bool makeTmpReadOnly()
{
    return mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr) == 0
        && mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Takes away what was mounted over folder, with whatever was bound into it.
inline void unmountNearlyFull(const char* folder)
{
    umount2(folder, MNT_DETACH);
}

inline void restoreTmp()
{
    unmountNearlyFull("/tmp");
}

// Copies the regular file from onto to, with its mode and owner.
inline bool copyWithOwner(const QByteArray& from, const QByteArray& to)
{
    struct stat st;
    QFile source(QFile::decodeName(from));
    if (stat(from.constData(), &st) != 0 || !source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = source.readAll();
    const int fd = open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = write(fd, data.constData(), static_cast<size_t>(data.size())) == data.size()
        && fchown(fd, st.st_uid, st.st_gid) == 0 && fchmod(fd, st.st_mode & 07777) == 0;
    return close(fd) == 0 && ok;
}

// Mounts a small volume (256 KiB) over folder in this private root, with
// folder's mode and owner, and fills it until freeBytes (a multiple of 4096)
// are left. What folder held stays in view, bound back from below: the test's
// own program and what it runs may live there (a build under /tmp), and the
// system's files under /etc are still read. The entries named in carried are
// copied onto the new volume instead (with their mode and owner), for a case
// that replaces a live file there. Every new file meets the full volume: it
// can still be made and written into stdio's buffer; the data is refused when
// it is flushed. False when it cannot be made; unmountNearlyFull(folder)
// takes it away.
inline bool mountNearlyFull(const char* folder, long long freeBytes, const QStringList& carried = {})
{
    struct stat original;
    if (stat(folder, &original) != 0)
        return false;
    const QStringList entries = QDir(QFile::decodeName(folder))
                                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The folder below stays reachable through this descriptor once covered.
    const int below = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (below < 0)
        return false;
    const QByteArray belowPath = "/proc/self/fd/" + QByteArray::number(below) + "/";
    bool ok = mount("nearlyfull", folder, "tmpfs", 0, "size=256k") == 0;
    ok = ok && chown(folder, original.st_uid, original.st_gid) == 0 && chmod(folder, original.st_mode & 07777) == 0;
    for (const QString& name : entries) {
        if (!ok)
            break;
        const QByteArray from = belowPath + QFile::encodeName(name);
        const QByteArray to = QByteArray(folder) + "/" + QFile::encodeName(name);
        struct stat st;
        if (lstat(from.constData(), &st) != 0)
            continue; // gone since it was listed
        if (carried.contains(name)) {
            ok = S_ISREG(st.st_mode) && copyWithOwner(from, to);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(from.constData(), target, sizeof target - 1);
            ok = n > 0 && (target[n] = '\0', symlink(target, to.constData()) == 0);
        } else {
            const int made = S_ISDIR(st.st_mode) ? mkdir(to.constData(), 0700)
                                                 : close(open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            ok = made == 0 && mount(from.constData(), to.constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        }
    }
    close(below);
    if (!ok)
        return false;
    const QByteArray filler = QByteArray(folder) + "/.filler";
    const int fd = open(filler.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> block(4096, 'x');
    long long left = 0;
    for (;;) {
        struct statfs volume;
        if (statfs(folder, &volume) != 0)
            break;
        left = static_cast<long long>(volume.f_bavail) * volume.f_bsize;
        if (left <= freeBytes || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            break;
    }
    close(fd);
    return left == freeBytes;
}

// What a Mac has and this machine may lack, for a private root: a group
// ("admin": Debian has none), made unless it exists.
inline bool addGroup(const QString& name)
{
    return getgrnam(name.toLocal8Bit().constData())
        || QProcess::execute(QStringLiteral("groupadd"), {name}) == 0;
}

// A group with a given number; its name may be all digits (a number that is
// also a name, which tools must not take for the number).
inline bool addGroup(const QString& name, gid_t gid)
{
    return getgrnam(name.toLocal8Bit().constData())
        || QProcess::execute(QStringLiteral("groupadd"), {QStringLiteral("-g"), QString::number(gid), name}) == 0;
}

// A machine without an administrators' group: the group is removed unless
// missing. Keep a SavedGroupFiles while it is gone.
inline bool removeGroup(const QString& name)
{
    return !getgrnam(name.toLocal8Bit().constData())
        || QProcess::execute(QStringLiteral("groupdel"), {name}) == 0;
}

// The group files of this private root as they were when it was made, put
// back when it goes, so that a case's changes to the groups end with it.
// Outside a private root it keeps and writes nothing.
class SavedGroupFiles
{
public:
    SavedGroupFiles()
    {
        if (!insidePrivateRoot())
            return;
        for (const QString& path : files()) {
            QFile f(path);
            m_saved << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        }
    }
    ~SavedGroupFiles()
    {
        for (int i = 0; i < m_saved.size(); ++i) {
            QFile f(files()[i]);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(m_saved[i]);
        }
    }

private:
    static QStringList files() { return {QStringLiteral("/etc/group"), QStringLiteral("/etc/gshadow")}; }
    QList<QByteArray> m_saved;
};

// A second user besides nobody, for a case in which two users meet: made
// unless it exists, with a group of its own and no home folder.
inline bool addUser(const QString& name)
{
    return getpwnam(name.toLocal8Bit().constData())
        || QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("--no-create-home"), QStringLiteral("--user-group"), name}) == 0;
}

// A user with a given number, made as addUser makes one; its name may be all
// digits. The user file is not put back by SavedGroupFiles: userdel it.
inline bool addUser(const QString& name, uid_t uid)
{
    return getpwnam(name.toLocal8Bit().constData())
        || QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("--no-create-home"), QStringLiteral("--user-group"),
                                                         QStringLiteral("-u"), QString::number(uid), name}) == 0;
}

// A set-user-id root stand-in for pkexec lets a user who is not root obtain
// real rights, as pkexec would.
inline bool makeSetUserIdRoot(const char* program)
{
    return chown(program, 0, 0) == 0 && chmod(program, 04755) == 0;
}

// Another user runs this program again: in a private root (never on the real
// machine, where nothing is changed) every folder above it is opened for
// search, so that a build in a home folder of mode 0700 runs too. Folders
// that are not part of the private root's overlay (kept real) are left alone.
inline void openPathToProgram()
{
    if (!insidePrivateRoot())
        return;
    constexpr long kOverlayMagic = 0x794c7630;
    QByteArray folder = QFile::encodeName(QCoreApplication::applicationDirPath());
    while (!folder.isEmpty()) {
        struct stat st;
        struct statfs volume;
        if (stat(folder.constData(), &st) == 0 && !(st.st_mode & S_IXOTH) && statfs(folder.constData(), &volume) == 0
            && volume.f_type == kOverlayMagic)
            chmod(folder.constData(), (st.st_mode & 07777) | S_IXOTH);
        const int slash = folder.lastIndexOf('/');
        folder = slash > 0 ? folder.left(slash) : QByteArray();
    }
}

struct ChildRun {
    bool ok = false;      // started, ran, and every check in it passed
    QString report;       // what it printed, for a failure message
};

// Runs the current test function (and data row) of this program again as the
// user called name, member of the given groups, with extra environment variables.
inline ChildRun runAsUser(const char* name, const std::vector<gid_t>& groups, const QProcessEnvironment& extra = {})
{
    ChildRun run;
    const passwd* user = getpwnam(name);
    if (!user) {
        run.report = QStringLiteral("no user ") + QString::fromLocal8Bit(name);
        return run;
    }
    ProcessAsUser p(user->pw_uid, user->pw_gid, groups);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildRunMarker), QStringLiteral("1"));
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(QStringLiteral("/"));
    const QString program = QCoreApplication::applicationFilePath();
    openPathToProgram();
    p.start(program, {currentCase()});
    if (!p.waitForStarted(120000)) {
        run.report = QStringLiteral("cannot start %1: %2").arg(program, p.errorString());
        return run;
    }
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        run.report = QStringLiteral("child did not finish:\n") + QString::fromUtf8(p.readAll());
        return run;
    }
    const QString output = QString::fromUtf8(p.readAll());
    run.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && !output.contains(QLatin1String("SKIP "));
    run.report = QStringLiteral("child exit %1:\n%2").arg(p.exitCode()).arg(output);
    return run;
}

inline ChildRun runAsNobody(const std::vector<gid_t>& groups, const QProcessEnvironment& extra = {})
{
    return runAsUser("nobody", groups, extra);
}

} // namespace meridontest

#define MERIDON_PRIVATE_ROOT_TEST_MAIN(TestClass, ...)              \
    int main(int argc, char** argv)                                 \
    {                                                               \
        meridontest::enterPrivateRoot(argc, argv, ##__VA_ARGS__);   \
        QApplication app(argc, argv);                               \
        TestClass test;                                             \
        return QTest::qExec(&test, argc, argv);                     \
    }

#define MERIDON_REQUIRE_ROOT_INSIDE(why)                                                        \
    do {                                                                                        \
        if (!meridontest::readyAsRoot())                                                        \
            QSKIP("needs root in a private overlay of / (tests/support/private-root)" why);     \
    } while (0)

#define MERIDON_CASE_IN_PRIVATE_ROOT(...)                                                                    \
    do {                                                                                                     \
        if (!meridontest::insidePrivateRoot()) {                                                             \
            const meridontest::InsideRun run = meridontest::rerunInPrivateRoot(__VA_ARGS__);                 \
            if (run.exitCode == 77)                                                                          \
                QSKIP(("needs a private root (root, or user namespaces with overlay mounts): "               \
                       + run.output.trimmed()).constData());                                                 \
            if (run.exitCode == 0 && run.output.contains("SKIP   :"))                                        \
                QSKIP(("inside the private root: " + meridontest::skipReason(run.output)).constData());     \
            QVERIFY2(run.finished, ("did not end inside the private root:\n" + run.output).constData());     \
            QVERIFY2(run.exitCode == 0, ("failed inside the private root:\n" + run.output).constData());     \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)
