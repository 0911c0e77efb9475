#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "tests/support/ProcessAsUser.h"
#include "tests/support/StderrCapture.h"

#include <QtTest>

#include <cstdint>
#include <grp.h>
#include <pwd.h>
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
    // and from nothing else.
    void helperRefusesOtherInput_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QByteArray>("message");

        QTest::newRow("request from a file")
            << true << QByteArray("T") << QByteArray("/usr/bin/touch") << QByteArray("takes requests only from");
        QTest::newRow("malformed request") << false << QByteArray("Z") << QByteArray("/usr/bin/touch") << QByteArray("malformed request");
        // Run from "/", this names the real touch: only the refusal keeps it from running.
        QTest::newRow("tool named by a relative path")
            << false << QByteArray("T") << QByteArray("usr/bin/touch") << QByteArray("malformed request");
    }

    void helperRefusesOtherInput()
    {
        QFETCH(bool, fromFile);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, tool);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QByteArray marker = dir.filePath("ran").toUtf8();
        QByteArray request = header;
        const QList<QByteArray> texts = {tool, marker};
        const uint32_t count = texts.size();
        request.append(reinterpret_cast<const char*>(&count), sizeof count);
        for (const QByteArray& t : texts) {
            const uint32_t length = t.size();
            request.append(reinterpret_cast<const char*>(&length), sizeof length);
            request.append(t);
        }
        QProcess helper;
        if (fromFile) {
            QFile requestFile(dir.filePath("request"));
            QVERIFY(requestFile.open(QIODevice::WriteOnly));
            requestFile.write(request);
            requestFile.close();
            helper.setStandardInputFile(requestFile.fileName());
        }
        helper.setWorkingDirectory(QStringLiteral("/"));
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
};

QTEST_GUILESS_MAIN(AuthorizationTest)
#include "tst_authorization.moc"
