#include "MacOnLinux/Preferences.h"
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/ProcessAsUser.h"
#include "tests/support/StderrCapture.h"

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

// The authorization and the privileged tool runner. As root the right is held
// at once and tools run directly; as an unprivileged user the right comes
// through an elevation program and the tools run through our helper. The
// unprivileged cases run in a child of this program as the user "nobody"
// when the tests run as root, with stand-in elevation programs that grant
// (without real elevation), cancel or refuse.

namespace {

const char* const kChildMarker = "AUTHORIZATION_TEST_CHILD";

// A stand-in elevation program: notes its arguments, then does what the user
// would have made pkexec do.
const char* const kElevationScripts[][2] = {
    {"grant", "exec \"$@\""},
    {"cancel", "exit 126"},
    {"refuse", "exit 127"},
    {"fail", "exit 1"},
};

QString helperPath()
{
    return QCoreApplication::applicationDirPath() + "/authorization-helper";
}

// The time stamp, as a pattern.
const QString kStamp = QStringLiteral("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");

// A pattern for the text, where "@" stands for a time stamp.
QRegularExpression withStamps(const QString& text)
{
    QStringList segments = text.split('@');
    for (QString& segment : segments)
        segment = QRegularExpression::escape(segment);
    return QRegularExpression("\\A" + segments.join(kStamp) + "\\z");
}

// The bytes of one tool request to the helper; "@" in a text stands for marker.
QByteArray toolRequest(const QList<QByteArray>& texts, const QByteArray& marker, char kind = 'T')
{
    QByteArray request(1, kind);
    const uint32_t count = texts.size();
    request.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (QByteArray t : texts) {
        t.replace('@', marker);
        const uint32_t length = t.size();
        request.append(reinterpret_cast<const char*>(&length), sizeof length);
        request.append(t);
    }
    return request;
}

QByteArray withNumber(char kind, int32_t number)
{
    return QByteArray(1, kind) + QByteArray(reinterpret_cast<const char*>(&number), sizeof number);
}

// What a caller may leave to its tools: a folder of its own first in PATH,
// shell start-up variables, a library path, its working folder and a
// descriptor without close-on-exec. Put back when it goes.
class CallerSurroundings
{
public:
    explicit CallerSurroundings(const QString& folder)
        : m_folder(QDir::currentPath())
    {
        const QByteArray own = QFile::encodeName(folder);
        set("PATH", own + ':' + qgetenv("PATH"));
        set("IFS", "/ ");
        set("BASH_ENV", own + "/startup");
        set("ENV", own + "/startup");
        set("LD_LIBRARY_PATH", own);
        m_descriptor = open((own + "/inherited").constData(), O_CREAT | O_WRONLY, 0600);
        QDir::setCurrent(folder);
    }
    ~CallerSurroundings()
    {
        QDir::setCurrent(m_folder);
        if (m_descriptor >= 0)
            close(m_descriptor);
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }

private:
    void set(const QByteArray& name, const QByteArray& value)
    {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name.constData()) ? qgetenv(name.constData()) : QByteArray());
        qputenv(name.constData(), value);
    }

    QString m_folder;
    int m_descriptor = -1;
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
};

// How whatever started the installer left things for it.
enum class Launch {
    Plain,
    ChildSignalIgnored, // SIGCHLD ignored, which stays so across exec
    FileSizeLimit,      // ulimit -Sf 1: files of at most 1,024 bytes
    FileSizeHardLimit,  // ulimit -f 1: the same, and no raising it without CAP_SYS_RESOURCE
};

// A child as another user, started as launch says.
class LaunchedProcess : public ProcessAsUser
{
public:
    LaunchedProcess(uid_t uid, gid_t gid, Launch launch)
        : ProcessAsUser(uid, gid), m_launch(launch) {}

protected:
    void setupChildProcess() override
    {
        if (m_launch == Launch::ChildSignalIgnored)
            signal(SIGCHLD, SIG_IGN);
        if (m_launch == Launch::FileSizeLimit || m_launch == Launch::FileSizeHardLimit) {
            const rlimit limit{1024, m_launch == Launch::FileSizeHardLimit ? 1024 : RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(3);
        }
        ProcessAsUser::setupChildProcess();
    }

private:
    Launch m_launch;
};

struct ArgumentVector {
    explicit ArgumentVector(const QStringList& arguments)
    {
        for (const QString& a : arguments)
            texts.push_back(a.toUtf8());
        for (const QByteArray& t : texts)
            pointers.push_back(t.constData());
        pointers.push_back(nullptr);
    }
    const char* const* data() const { return pointers.data(); }
    std::vector<QByteArray> texts;
    std::vector<const char*> pointers;
};

} // namespace

class AuthorizationTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scripts;

    QString script(const char* name) const { return m_scripts.filePath(name); }

    QStringList elevationCalls() const
    {
        QFile calls(m_scripts.filePath("calls"));
        if (!calls.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    void forgetElevationCalls() { QFile::remove(m_scripts.filePath("calls")); }

    static bool isChild() { return qEnvironmentVariableIsSet(kChildMarker); }

    // Runs the current test function (and row) of this program again as
    // "nobody"; its failures and skips become this test's.
    static void runAsNobody()
    {
        MERIDON_REQUIRE_ANOTHER_USER("this case as the user nobody");
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody on this machine");
        QString function = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            function += ':' + QString::fromLatin1(QTest::currentDataTag());
        ProcessAsUser p(nobody->pw_uid, nobody->pw_gid);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildMarker, "1");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QCoreApplication::applicationFilePath(), {function});
        QVERIFY2(p.waitForFinished(120000), qPrintable("waited for this program's case " + QString(function) + " run again"));
        const QByteArray output = p.readAll();
        if (p.error() == QProcess::FailedToStart)
            QSKIP(qPrintable("the user nobody cannot start this test program here: " + p.errorString()));
        QVERIFY2(p.exitCode() == 0, output.constData());
        QVERIFY2(!output.contains("SKIP"), output.constData());
    }

    // The installer's side of otherProcessCannotReachHelper, as "nobody": holds
    // the rights until its standard input closes, then runs a tool of its own.
    void holdRightsWhileIntruded()
    {
        // Freed however this ends: that waits for the helper, and so for any tool it runs.
        struct Held {
            AuthorizationRef ref = nullptr;
            ~Held() { if (ref) freeAuthority(&ref); }
        } held;
        AuthorizationRef& ref = held.ref;
        QVERIFY(createAuthority(&ref));
        printf("rights held\n");
        fflush(stdout);
        QFile input;
        QVERIFY(input.open(stdin, QIODevice::ReadOnly));
        input.readAll();
        // The helper still answers this process, and only it, as root.
        const char* args[] = {"-u", nullptr};
        bool ok = false;
        const QByteArray err = captureStderr([&] { ok = runCommandWithAuthority(ref, "/usr/bin/id", args); });
        QVERIFY2(ok, err.constData());
        QCOMPARE(err, QByteArray("0\n"));
    }

    // Runs the current function and row again as "nobody" inside the private
    // root (where this runs as root), started as launch says, with the
    // set-user-id stand-in for pkexec: the helper and its tools run as root.
    // Its failures and skips become this row's.
    static void runAsNobodyWithRootHelper(Launch launch)
    {
        MERIDON_REQUIRE_ROOT_INSIDE(", to make the stand-in for pkexec set-user-id root");
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody on this machine");
        QVERIFY(meridontest::makeSetUserIdRoot(ELEVATION_STANDIN));
        QString function = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            function += ':' + QString::fromLatin1(QTest::currentDataTag());
        LaunchedProcess p(nobody->pw_uid, nobody->pw_gid, launch);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildMarker, "1");
        env.insert("MERIDON_ELEVATION_PROGRAM", ELEVATION_STANDIN);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QCoreApplication::applicationFilePath(), {function});
        QVERIFY2(p.waitForFinished(120000), qPrintable("waited for this program's case " + function + " run again"));
        const QByteArray output = p.readAll();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, output.constData());
        QVERIFY2(!output.contains("SKIP"), output.constData());
    }

    // The installer's side of openedBeforeRights, as "nobody": closed as the
    // installer's main closes it, it says where the path of its next tool
    // lies, asks for rights once told to, and runs that tool once told again.
    void installerOpenedEarly()
    {
        static char tool[] = "/bin/true"; // rewritten by the intruder, were it let in
        QVERIFY(maclinux::closeToOtherProcesses());
        printf("started %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tool)));
        fflush(stdout);
        QFile input;
        QVERIFY(input.open(stdin, QIODevice::ReadOnly));
        input.readLine();
        struct Held {
            AuthorizationRef ref = nullptr;
            ~Held() { if (ref) freeAuthority(&ref); }
        } held;
        QVERIFY(createAuthority(&held.ref));
        printf("rights held\n");
        fflush(stdout);
        input.readLine();
        const QByteArray command = "id -u > " + qgetenv("EARLY_MARKER");
        const char* args[] = {"-c", command.constData(), nullptr};
        bool ok = false;
        const QByteArray err = captureStderr([&] { ok = runCommandWithAuthority(held.ref, tool, args); });
        QVERIFY2(ok, err.constData());
        printf("ran %s\n", tool);
        fflush(stdout);
    }

    // The process's authorization: at once as root, else through the
    // granting stand-in elevation program.
    void holdAuthorization()
    {
        if (gMacAuthorizationRef)
            return;
        if (geteuid() != 0)
            qputenv("MERIDON_ELEVATION_PROGRAM", script("grant").toUtf8());
        QVERIFY(createAuthority(&gMacAuthorizationRef));
        QVERIFY(gMacAuthorizationRef);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_scripts.isValid());
        QFile::setPermissions(m_scripts.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                                    | QFile::ExeGroup);
        for (const auto& s : kElevationScripts) {
            QFile f(script(s[0]));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\n");
            f.write(s[1]);
            f.write("\n");
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                     | QFile::ExeOther));
        }
    }

    void cleanupTestCase()
    {
        if (gMacAuthorizationRef)
            freeAuthority(&gMacAuthorizationRef);
    }

    // Root holds the right without asking anyone, and its tools run as root.
    void rootHoldsRightAtOnce()
    {
        if (geteuid() != 0)
            QSKIP("needs root");
        forgetElevationCalls();
        qputenv("MERIDON_ELEVATION_PROGRAM", script("refuse").toUtf8());
        AuthorizationRef ref = nullptr;
        QVERIFY(createAuthority(&ref));
        QVERIFY(ref);
        QVERIFY(elevationCalls().isEmpty());
        bool ok = false;
        const char* args[] = {"-u", nullptr};
        const QByteArray err = captureStderr([&] { ok = runCommandWithAuthority(ref, "/usr/bin/id", args); });
        QVERIFY(ok);
        QCOMPARE(err, QByteArray("0\n"));
        freeAuthority(&ref);
        QVERIFY(!ref);
        qunsetenv("MERIDON_ELEVATION_PROGRAM");
    }

    // The same table runs as root (tools started directly) and, in
    // runnerThroughHelper, as an unprivileged user (tools run by the helper).
    void runner_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("stderrText");

        const QString sh = "/bin/sh";
        QTest::newRow("300 bytes") << sh << QStringList{"-c", "printf '%300s' '' | tr ' ' x"} << true
                                   << QByteArray(300, 'x');
        QTest::newRow("nothing printed") << "/bin/true" << QStringList{} << true << QByteArray();
        QTest::newRow("input is empty") << "/bin/cat" << QStringList{} << true << QByteArray();
        QTest::newRow("exits 1") << sh << QStringList{"-c", "exit 1"} << false
                                 << QByteArray("AuthorizationExecuteWithPrivileges failed: /bin/sh\n -c\n exit 1\n status=1\n");
        QTest::newRow("prints, then exits 2")
            << sh << QStringList{"-c", "echo partial; exit 2"} << false
            << QByteArray("partial\nAuthorizationExecuteWithPrivileges failed: /bin/sh\n -c\n echo partial; exit 2\n"
                          " status=2\n");
        QTest::newRow("killed") << sh << QStringList{"-c", "kill -KILL $$"} << false
                                << QByteArray("AuthorizationExecuteWithPrivileges failed: /bin/sh\n -c\n kill -KILL $$\n"
                                              " status=137\n");
        QTest::newRow("not there, four arguments")
            << "/no/such/tool" << QStringList{"a", "b", "c d", "e"} << false
            << QByteArray("AuthorizationExecuteWithPrivileges failed: /no/such/tool\n a\n b\n c d\n e\n status=-60031\n");
        // "/usr/bin/defaults" is our own program, here refusing bad arguments.
        QTest::newRow("defaults, bad arguments")
            << "/usr/bin/defaults" << QStringList{"frobnicate"} << false
            << QByteArray("usage: defaults read <domain | path> <key>\n"
                          "       defaults write <domain | path> <key> <text>\n"
                          "       defaults delete <domain | path> <key>\n"
                          "A path starts with \"/\" and leaves out \".plist\".\n"
                          "AuthorizationExecuteWithPrivileges failed: /usr/bin/defaults\n frobnicate\n status=2\n");
    }

    void runner()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QFETCH(QByteArray, stderrText);
        if (geteuid() == 0 && isChild())
            QFAIL("the child must not be root");
        holdAuthorization();
        const ArgumentVector argv(arguments);
        bool result = !ok;
        const QByteArray err = captureStderr(
            [&] { result = runCommandWithAuthority(gMacAuthorizationRef, tool.toUtf8().constData(), argv.data()); });
        QCOMPARE(err, stderrText);
        QCOMPARE(result, ok);
    }

    void runnerToLog_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("logText"); // "@" stands for a time stamp

        QTest::newRow("prints") << "/bin/sh" << QStringList{"-c", "echo hello"} << true
                                << "@: Executing AuthorizationExecuteWithPrivileges: /bin/sh \"-c\" \"echo hello\"\n"
                                   "@: STDOUT command output:\nhello\n";
        QTest::newRow("prints nothing") << "/bin/true" << QStringList{} << false
                                        << "@: Executing AuthorizationExecuteWithPrivileges: /bin/true\n"
                                           "@: No STDOUT output returned from command- handling as error\n";
        QTest::newRow("prints, then fails")
            << "/bin/sh" << QStringList{"-c", "echo half; exit 4"} << false
            << "@: Executing AuthorizationExecuteWithPrivileges: /bin/sh \"-c\" \"echo half; exit 4\"\n"
               "@: STDOUT command output:\nhalf\n"
               "@: AuthorizationExecuteWithPrivileges failed: /bin/sh status 4\n status=4\n";
        QTest::newRow("not there") << "/no/such/tool" << QStringList{"x"} << false
                                   << "@: Executing AuthorizationExecuteWithPrivileges: /no/such/tool \"x\"\n"
                                      "@: No STDOUT output returned from command- handling as error\n";
    }

    void runnerToLog()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QFETCH(QString, logText);
        holdAuthorization();
        QTemporaryFile logFile;
        QVERIFY(logFile.open());
        FILE* log = fdopen(dup(logFile.handle()), "w");
        QVERIFY(log);
        const ArgumentVector argv(arguments);
        bool result = !ok;
        const QByteArray err = captureStderr([&] {
            result = runCommandWithAuthorityToLog(gMacAuthorizationRef, tool.toUtf8().constData(), argv.data(), log);
        });
        fclose(log);
        logFile.seek(0);
        const QString written = QString::fromUtf8(logFile.readAll());
        QVERIFY2(withStamps(logText).match(written).hasMatch(), qPrintable(written));
        QCOMPARE(err, QByteArray());
        QCOMPARE(result, ok);
    }

    void runnerThroughHelper()
    {
        if (geteuid() != 0)
            QSKIP("runner and runnerToLog already ran through the helper: this process is not root");
        MERIDON_REQUIRE_ANOTHER_USER("runner and runnerToLog as the user nobody, through the helper");
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody on this machine");
        ProcessAsUser p(nobody->pw_uid, nobody->pw_gid);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildMarker, "1");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QCoreApplication::applicationFilePath(), {"runner", "runnerToLog"});
        QVERIFY2(p.waitForFinished(120000), "waited for this program's runner case run again");
        const QByteArray output = p.readAll();
        if (p.error() == QProcess::FailedToStart)
            QSKIP(qPrintable("the user nobody cannot start this test program here: " + p.errorString()));
        QVERIFY2(p.exitCode() == 0, output.constData());
        QVERIFY2(output.contains(" passed, 0 failed, 0 skipped"), output.constData());
    }

    // One helper per authorization: it runs every tool of that authorization
    // and ends when the authorization is freed.
    void helperPerAuthorization()
    {
        if (geteuid() == 0)
            return runAsNobody();
        forgetElevationCalls();
        qputenv("MERIDON_ELEVATION_PROGRAM", script("grant").toUtf8());
        AuthorizationRef ref = nullptr;
        QVERIFY(createAuthority(&ref));
        QCOMPARE(elevationCalls(), QStringList{helperPath()});

        const char* args[] = {"-c", "echo $PPID; id -u", nullptr};
        QList<QByteArray> runs;
        for (int i = 0; i < 2; ++i) {
            bool ok = false;
            runs << captureStderr([&] { ok = runCommandWithAuthority(ref, "/bin/sh", args); });
            QVERIFY(ok);
        }
        QCOMPARE(runs[0], runs[1]);
        const QList<QByteArray> lines = runs[0].split('\n');
        QCOMPARE(lines.size(), 3);
        const qint64 helper = lines[0].toLongLong();
        QVERIFY(helper > 0);
        QVERIFY(helper != QCoreApplication::applicationPid());
        QCOMPARE(lines[1].toUInt(), uint(geteuid())); // the stand-in grants without elevating
        QVERIFY(QFile::exists(QString("/proc/%1").arg(helper)));
        QCOMPARE(elevationCalls().size(), 1);

        freeAuthority(&ref);
        QVERIFY(!ref);
        QVERIFY(!QFile::exists(QString("/proc/%1").arg(helper)));
        qunsetenv("MERIDON_ELEVATION_PROGRAM");
    }

    // A refused or cancelled request leaves the reference null, runs nothing,
    // and the next request asks again.
    void refusedRights_data()
    {
        QTest::addColumn<QString>("elevation");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<bool>("asked");

        QTest::newRow("cancelled") << "cancel" << QByteArray("AuthorizationCopyRights failed: status=-60006") << true;
        QTest::newRow("refused") << "refuse" << QByteArray("AuthorizationCopyRights failed: status=-60005") << true;
        QTest::newRow("elevation failed") << "fail" << QByteArray("AuthorizationCopyRights failed: status=-60005") << true;
        QTest::newRow("not installed")
            << "/nonexistent/pkexec"
            << QByteArray("Cannot ask for administrator rights: the elevation program /nonexistent/pkexec is not"
                          " installed (Debian package pkexec)\nAuthorizationCopyRights failed: status=-60005")
            << false;
    }

    void refusedRights()
    {
        QFETCH(QString, elevation);
        QFETCH(QByteArray, stderrText);
        QFETCH(bool, asked);
        if (geteuid() == 0)
            return runAsNobody();
        forgetElevationCalls();
        qputenv("MERIDON_ELEVATION_PROGRAM",
                (elevation.startsWith('/') ? elevation : script(elevation.toUtf8().constData())).toUtf8());
        AuthorizationRef ref = nullptr;
        bool ok = true;
        QByteArray err = captureStderr([&] { ok = createAuthority(&ref); });
        QVERIFY(!ok);
        QVERIFY(!ref);
        QCOMPARE(err, stderrText);
        QCOMPARE(elevationCalls(), asked ? QStringList{helperPath()} : QStringList{});

        err = captureStderr([&] { ok = createAuthority(&ref); });
        QVERIFY(!ok);
        QCOMPARE(err, stderrText);
        QCOMPARE(elevationCalls().size(), asked ? 2 : 0);
        qunsetenv("MERIDON_ELEVATION_PROGRAM");
    }

    // A null reference starts nothing; both runners report it.
    void nullReference()
    {
        QTemporaryDir dir;
        const QByteArray marker = dir.filePath("ran").toUtf8();
        const char* args[] = {marker.constData(), nullptr};
        bool ok = true;
        QByteArray err = captureStderr([&] { ok = runCommandWithAuthority(nullptr, "/usr/bin/touch", args); });
        QVERIFY(!ok);
        QCOMPARE(err, "AuthorizationExecuteWithPrivileges failed: /usr/bin/touch\n " + marker + "\n status=-60002\n");

        QTemporaryFile logFile;
        QVERIFY(logFile.open());
        FILE* log = fdopen(dup(logFile.handle()), "w");
        ok = runCommandWithAuthorityToLog(nullptr, "/usr/bin/touch", args, log);
        fclose(log);
        QVERIFY(!ok);
        logFile.seek(0);
        const QString written = QString::fromUtf8(logFile.readAll());
        QVERIFY2(withStamps("@: Executing AuthorizationExecuteWithPrivileges: /usr/bin/touch \"" + marker + "\"\n"
                            "@: No STDOUT output returned from command- handling as error\n")
                     .match(written)
                     .hasMatch(),
                 qPrintable(written));
        QVERIFY(!QFile::exists(dir.filePath("ran")));
    }

    // Without a log stream the runner says so on standard error and runs nothing.
    void toLogWithoutStream()
    {
        holdAuthorization();
        QTemporaryDir dir;
        const QByteArray marker = dir.filePath("ran").toUtf8();
        const char* args[] = {marker.constData(), nullptr};
        bool ok = true;
        const QByteArray err =
            captureStderr([&] { ok = runCommandWithAuthorityToLog(gMacAuthorizationRef, "/usr/bin/touch", args, nullptr); });
        QVERIFY(!ok);
        QCOMPARE(err, QByteArray("Requested runCommandWithAuthorityWithLog, but log is not open\n"));
        QVERIFY(!QFile::exists(dir.filePath("ran")));
    }

    void dateString()
    {
        char buffer[26];
        memset(buffer, '#', sizeof buffer);
        MDAC_log_datestr(buffer);
        const QString text = QString::fromLatin1(buffer);
        QCOMPARE(text.size(), 24);
        QVERIFY2(QRegularExpression("\\A" + kStamp + "\\z").match(text).hasMatch(), buffer);
        const QDateTime now = QDateTime::currentDateTime();
        QCOMPARE(text.right(4).toInt(), now.date().year());
    }

    // The macOS tool paths name the programs this machine has.
    void toolPaths_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("local");

        QTest::newRow("defaults") << "/usr/bin/defaults" << QCoreApplication::applicationDirPath() + "/defaults";
        QTest::newRow("where macOS has it") << "/bin/sh" << "/bin/sh";
        QTest::newRow("nowhere") << "/no/such/tool" << "/no/such/tool";
    }

    void toolPaths()
    {
        QFETCH(QString, tool);
        QFETCH(QString, local);
        QCOMPARE(QString::fromStdString(maclinux::localToolPath(tool.toUtf8().constData())), local);
    }

    void toolKeptElsewhere()
    {
        // Debian keeps chown in /usr/bin, macOS in /usr/sbin.
        if (QFileInfo::exists("/usr/sbin/chown"))
            QSKIP("this machine has /usr/sbin/chown");
        const QString local = QString::fromStdString(maclinux::localToolPath("/usr/sbin/chown"));
        QVERIFY2(local.endsWith("/chown") && QFileInfo(local).isExecutable(), qPrintable(local));
    }

    // The helper takes requests from the pipe of the process that started it
    // and from nothing else; a stream it cannot follow ends it.
    void helperRefusesOtherInput_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<char>("kind");
        QTest::addColumn<QByteArray>("message");

        QTest::newRow("request from a file") << true << 'T' << QByteArray("takes requests only from");
        QTest::newRow("unknown kind of request") << false << 'Z' << QByteArray("malformed request");
    }

    void helperRefusesOtherInput()
    {
        QFETCH(bool, fromFile);
        QFETCH(char, kind);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QByteArray marker = dir.filePath("ran").toUtf8();
        const QByteArray request = toolRequest({"/usr/bin/touch", "@"}, marker, kind);
        QProcess helper;
        if (fromFile) {
            QFile requestFile(dir.filePath("request"));
            QVERIFY(requestFile.open(QIODevice::WriteOnly));
            requestFile.write(request);
            requestFile.close();
            helper.setStandardInputFile(requestFile.fileName());
        }
        helper.start(helperPath(), QStringList{});
        QVERIFY(helper.waitForStarted());
        if (!fromFile) {
            helper.write(request);
            helper.closeWriteChannel();
        }
        QVERIFY2(helper.waitForFinished(60000), "waited for the privileged helper to end");
        QCOMPARE(helper.exitCode(), 2);
        QVERIFY2(helper.readAllStandardError().contains(message), message.constData());
        QVERIFY(!QFile::exists(dir.filePath("ran")));
    }

    // A request that breaks the helper's rules is refused alone: the helper
    // answers it with EINVAL and runs the next one. "@" is a marker file that
    // the refused request would create.
    void helperRefusesOneRequest_data()
    {
        QTest::addColumn<QList<QByteArray>>("texts");

        // Run from "/", this names the real touch: only the refusal keeps it from running.
        QTest::newRow("relative path") << QList<QByteArray>{"usr/bin/touch", "@"};
        QList<QByteArray> many{"/usr/bin/touch"};
        for (int i = 1; i < 4097; ++i)
            many << "@";
        QTest::newRow("4,097 texts") << many;
        QTest::newRow("a text of 1 MiB + 1 byte") << QList<QByteArray>{"/usr/bin/touch", "@", QByteArray((1 << 20) + 1, 'x')};
        QTest::newRow("no texts") << QList<QByteArray>{};
        QTest::newRow("NUL inside a text") << QList<QByteArray>{"/usr/bin/touch", QByteArray("@\0x", 3)};
    }

    void helperRefusesOneRequest()
    {
        QFETCH(QList<QByteArray>, texts);
        QTemporaryDir dir;
        const QByteArray marker = dir.filePath("ran").toUtf8();
        QProcess helper;
        helper.setWorkingDirectory(QStringLiteral("/"));
        helper.start(helperPath(), QStringList{});
        QVERIFY(helper.waitForStarted());
        helper.write(toolRequest(texts, marker));
        helper.write(toolRequest({"/bin/true"}, marker));
        helper.closeWriteChannel();
        QVERIFY2(helper.waitForFinished(60000), "waited for the privileged helper to take both requests and end");
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(helper.readAllStandardOutput(),
                 QByteArray("R") + withNumber('F', EINVAL) + "SE" + withNumber('X', 0));
        QVERIFY(helper.readAllStandardError().contains("malformed request refused"));
        QVERIFY(!QFile::exists(dir.filePath("ran")));
    }

    // The same request through the runner, as root and through the helper:
    // one over the limits starts nothing and fails alone, before rights are
    // asked for; the next tool runs. One at the limits runs.
    void refusedRequest_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<int>("markers");
        QTest::addColumn<int>("longText");
        QTest::addColumn<bool>("runs");

        // Not refused, a relative path would find touch where this machine keeps it.
        QTest::newRow("relative path") << QByteArray("usr/bin/touch") << 1 << 0 << false;
        QTest::newRow("4,095 arguments, the most there may be") << QByteArray("/usr/bin/touch") << 4095 << 0 << true;
        QTest::newRow("4,096 arguments") << QByteArray("/usr/bin/touch") << 4096 << 0 << false;
        QTest::newRow("a text of 1 MiB + 1 byte") << QByteArray("/usr/bin/touch") << 1 << (1 << 20) + 1 << false;
    }

    void refusedRequest()
    {
        QFETCH(QByteArray, tool);
        QFETCH(int, markers);
        QFETCH(int, longText);
        QFETCH(bool, runs);
        // A reference that holds no rights yet: a request that asks for them is seen.
        AuthorizationRef ref = nullptr;
        QCOMPARE(maclinux::authorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
        forgetElevationCalls();
        qputenv("MERIDON_ELEVATION_PROGRAM", script("grant").toUtf8());
        const QStringList askedOnce = geteuid() == 0 ? QStringList() : QStringList{helperPath()};
        QTemporaryDir dir;
        QStringList arguments;
        for (int i = 0; i < markers; ++i)
            arguments << dir.filePath("ran");
        if (longText > 0)
            arguments << QString(longText, 'x');
        const ArgumentVector argv(arguments);
        bool ok = !runs;
        const QByteArray err = captureStderr([&] { ok = runCommandWithAuthority(ref, tool.constData(), argv.data()); });
        if (runs) {
            QVERIFY2(ok, err.left(300).constData());
            QVERIFY(err.isEmpty());
            QVERIFY(QFile::exists(dir.filePath("ran")));
            QCOMPARE(elevationCalls(), askedOnce);
        } else {
            QVERIFY(!ok);
            QVERIFY2(err.startsWith("AuthorizationExecuteWithPrivileges failed: " + tool + "\n")
                         && err.endsWith("\n status=-60031\n"),
                     err.left(300).constData());
            QVERIFY(!QFile::exists(dir.filePath("ran")));
            QCOMPARE(elevationCalls(), QStringList());
        }

        const char* none[] = {nullptr};
        const QByteArray next = captureStderr([&] { ok = runCommandWithAuthority(ref, "/bin/true", none); });
        QVERIFY2(ok, next.constData());
        QCOMPARE(elevationCalls(), askedOnce);
        freeAuthority(&ref);
        qunsetenv("MERIDON_ELEVATION_PROGRAM");
        if (geteuid() == 0 && !isChild())
            runAsNobody();
    }

    // Whatever the caller's environment, working folder and descriptors, a
    // tool run through the helper starts with the fixed ones.
    void toolSurroundings_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("output");

        QTest::newRow("environment") << "/usr/bin/env" << QStringList{} << QByteArray("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n");
        QTest::newRow("working folder") << "/bin/pwd" << QStringList{} << QByteArray("/\n");
        // The shell's own descriptors, all inherited.
        QTest::newRow("descriptors") << "/bin/sh" << QStringList{"-c", "ls /proc/$$/fd"} << QByteArray("0\n1\n2\n");
    }

    void toolSurroundings()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, output);
        if (geteuid() == 0)
            return runAsNobody();
        QTemporaryDir dir;
        AuthorizationRef ref = nullptr;
        QByteArray seen;
        bool ok = false;
        {
            const CallerSurroundings caller(dir.path());
            qputenv("MERIDON_ELEVATION_PROGRAM", script("grant").toUtf8());
            QVERIFY(createAuthority(&ref));
            const ArgumentVector argv(arguments);
            seen = captureStderr([&] { ok = runCommandWithAuthority(ref, tool.toUtf8().constData(), argv.data()); });
            freeAuthority(&ref);
            qunsetenv("MERIDON_ELEVATION_PROGRAM");
        }
#if defined(__SANITIZE_ADDRESS__)
        // A sanitizer build's helper keeps the sanitizers' options for its tools.
        QList<QByteArray> lines = seen.split('\n');
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QByteArray& line) {
                                       return line.startsWith("ASAN_OPTIONS=") || line.startsWith("LSAN_OPTIONS=")
                                           || line.startsWith("UBSAN_OPTIONS=");
                                   }),
                    lines.end());
        seen = lines.join('\n');
#endif
        QVERIFY(ok);
        QCOMPARE(seen, output);
    }

    // While the rights are held, another process of the same user, which the
    // installer did not start, looks for the installer's pipes to the helper
    // through /proc/<pid>/fd and writes a request for a command to run as
    // root. The helper runs as root here: a set-user-id stand-in for pkexec.
    void otherProcessCannotReachHelper()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        if (isChild())
            return holdRightsWhileIntruded();
        MERIDON_REQUIRE_ROOT_INSIDE(", to make the stand-in for pkexec set-user-id root");
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody on this machine");
        QVERIFY(meridontest::makeSetUserIdRoot(ELEVATION_STANDIN));
        QTemporaryDir dir;
        const QString marker = dir.filePath("id");

        ProcessAsUser installer(nobody->pw_uid, nobody->pw_gid);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildMarker, "1");
        env.insert("MERIDON_ELEVATION_PROGRAM", ELEVATION_STANDIN);
        installer.setProcessEnvironment(env);
        installer.start(QCoreApplication::applicationFilePath(), {"otherProcessCannotReachHelper"});
        QByteArray said;
        while (!said.contains("rights held\n") && installer.waitForReadyRead(60000))
            said += installer.readAllStandardOutput();
        QVERIFY2(said.contains("rights held\n"), (said + installer.readAllStandardError()).constData());

        ProcessAsUser intruder(nobody->pw_uid, nobody->pw_gid);
        intruder.setProcessChannelMode(QProcess::MergedChannels);
        intruder.start(REQUEST_WRITER, {QString::number(installer.processId()), "/bin/sh", "-c", "id -u > " + marker});
        QVERIFY2(intruder.waitForFinished(60000), "waited for the other process to write its requests");
        const QByteArray intruded = intruder.readAll();

        installer.closeWriteChannel();
        QVERIFY2(installer.waitForFinished(120000), "waited for the installer's side to run its own tool and end");
        const QByteArray output = said + installer.readAllStandardOutput() + installer.readAllStandardError();
        QVERIFY2(!QFile::exists(marker), "the other process had a command run as root");
        QVERIFY2(intruder.exitCode() == 0 && intruded.startsWith("cannot list /proc/") && !intruded.contains("wrote to"),
                 intruded.constData());
        QVERIFY2(installer.exitCode() == 0, output.constData());
    }

    // A process of the same user opens the installer's memory and its folder
    // of descriptors while the installer is still at its first pages, and
    // keeps them; once rights are held it rewrites the path of the
    // installer's next tool in memory and writes requests into its pipes to
    // the helper. The installer is closed from its start: neither opens, and
    // nothing runs as root but the installer's own tool.
    void openedBeforeRights()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        if (isChild())
            return installerOpenedEarly();
        MERIDON_REQUIRE_ROOT_INSIDE(", to make the stand-in for pkexec set-user-id root");
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody on this machine");
        QVERIFY(meridontest::makeSetUserIdRoot(ELEVATION_STANDIN));
        QTemporaryDir dir;
        const QString marker = dir.filePath("id");

        ProcessAsUser installer(nobody->pw_uid, nobody->pw_gid);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildMarker, "1");
        env.insert("MERIDON_ELEVATION_PROGRAM", ELEVATION_STANDIN);
        env.insert("EARLY_MARKER", marker);
        installer.setProcessEnvironment(env);
        installer.start(QCoreApplication::applicationFilePath(), {"openedBeforeRights"});
        QByteArray said;
        const auto waitFor = [&](const QByteArray& text) {
            while (!said.contains(text) && installer.waitForReadyRead(60000))
                said += installer.readAllStandardOutput();
            return said.contains(text);
        };
        const QRegularExpression started("started ([0-9a-f]+)\n");
        while (!started.match(QString::fromLatin1(said)).hasMatch() && installer.waitForReadyRead(60000))
            said += installer.readAllStandardOutput();
        const QByteArray address = started.match(QString::fromLatin1(said)).captured(1).toLatin1();
        QVERIFY2(!address.isEmpty(), (said + installer.readAllStandardError()).constData());

        ProcessAsUser intruder(nobody->pw_uid, nobody->pw_gid);
        intruder.setProcessChannelMode(QProcess::MergedChannels);
        intruder.start(EARLY_OPENER, {QString::number(installer.processId()), QString::fromLatin1(address), "/bin/sh", marker});
        QByteArray intruded;
        while (!intruded.contains("fd: ") && intruder.waitForReadyRead(60000))
            intruded += intruder.readAll();

        installer.write("ask\n");
        QVERIFY2(waitFor("rights held\n"), (said + installer.readAllStandardError()).constData());
        intruder.write("use\n");
        intruder.closeWriteChannel();
        QVERIFY2(intruder.waitForFinished(60000), "waited for the other process to use what it opened");
        intruded += intruder.readAll();

        installer.write("run\n");
        installer.closeWriteChannel();
        QVERIFY2(installer.waitForFinished(120000), "waited for the installer's side to run its own tool and end");
        said += installer.readAllStandardOutput() + installer.readAllStandardError();
        QVERIFY2(!QFile::exists(marker), ("the other process had a command run as root:\n" + intruded).constData());
        QVERIFY2(intruded.contains("mem: cannot open") && intruded.contains("fd: cannot open") && !intruded.contains("wrote"),
                 intruded.constData());
        QVERIFY2(installer.exitCode() == 0 && said.contains("ran /bin/true\n"), said.constData());
    }

    // Started by a program that ignores SIGCHLD (which exec keeps), tools run
    // as root through the helper still report how they ended.
    void statusWithChildSignalIgnored_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");

        QTest::newRow("/bin/false") << "/bin/false" << QStringList{} << false;
        QTest::newRow("chmod of a file that is not there") << "/bin/chmod" << QStringList{"0775", "/nonexistent"} << false;
        QTest::newRow("/bin/true") << "/bin/true" << QStringList{} << true;
    }

    void statusWithChildSignalIgnored()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        if (!isChild())
            return runAsNobodyWithRootHelper(Launch::ChildSignalIgnored);
        struct sigaction action;
        QVERIFY(sigaction(SIGCHLD, nullptr, &action) == 0 && action.sa_handler == SIG_IGN);
        AuthorizationRef ref = nullptr;
        QVERIFY(createAuthority(&ref));
        const ArgumentVector argv(arguments);
        bool result = !ok;
        const QByteArray err = captureStderr([&] { result = runCommandWithAuthority(ref, tool.toUtf8().constData(), argv.data()); });
        freeAuthority(&ref);
        QVERIFY2(result == ok, err.constData());
        if (!ok)
            QVERIFY2(err.endsWith("\n status=1\n"), err.constData());
    }

    // Under the caller's file size limit of 1,024 bytes (ulimit -f 1), the
    // bundle's `defaults`, run as root through the helper, writes a value of
    // 3,000 bytes whole: root's tools run with root's limits. A hard limit
    // only root with CAP_SYS_RESOURCE can raise (a container may withhold
    // it): then the write fails whole. Nothing is left beside the preference.
    void writeUnderFileSizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("hard");
        QTest::newRow("3,000 bytes, soft limit") << 3000 << false;
        QTest::newRow("3,000 bytes, soft and hard limit") << 3000 << true;
        QTest::newRow("100 bytes, soft and hard limit") << 100 << true;
    }

    void writeUnderFileSizeLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, hard);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        if (!isChild())
            return runAsNobodyWithRootHelper(hard ? Launch::FileSizeHardLimit : Launch::FileSizeLimit);
        rlimit limit;
        QVERIFY(getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur == 1024);
        const QByteArray value(size, 'v');
        const char* args[] = {"write", "/Library/Preferences/com.quorv.SizeLimit", "Key", value.constData(), nullptr};
        AuthorizationRef ref = nullptr;
        QVERIFY(createAuthority(&ref));
        // Standard error stays the pipe to the parent: a captured copy would
        // be a file under this same limit.
        const bool ok = runCommandWithAuthority(ref, "/usr/bin/defaults", args);
        freeAuthority(&ref);
        const QStringList left = QDir("/Library/Preferences").entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                                        | QDir::System | QDir::Hidden);
        QVERIFY(ok || hard);
        if (!ok) {
            QCOMPARE(left, QStringList());
            return;
        }
        std::optional<maclinux::PrefValue> written;
        QVERIFY(maclinux::readPlistValue("/Library/Preferences/com.quorv.SizeLimit.plist", "Key", written));
        QVERIFY(written && written->text == value.toStdString());
        QCOMPARE(left, QStringList{"com.quorv.SizeLimit.plist"});
    }
};

QTEST_GUILESS_MAIN(AuthorizationTest)
#include "tst_authorization.moc"
