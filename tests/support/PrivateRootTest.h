#pragma once
// For test programs that must run as root inside tests/support/private-root
// (fixed paths such as "/Library/..." and "/tmp/..." and changes to
// /etc/group stay in a private overlay of /), and that run parts of a test
// again as another user.
//
// MERIDON_PRIVATE_ROOT_TEST_MAIN(TestClass) starts the program again inside
// private-root (exit 77 there means "cannot run here"; register the test with
// SKIP_RETURN_CODE 77). A test function checks readyAsRoot() and skips otherwise.
// runAsUser() starts this program again, as another user, for the current test
// function and data row; the child sees isChildRun() true.
#include "tests/support/ProcessAsUser.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace meridontest {

inline bool insidePrivateRoot()
{
    return qEnvironmentVariable("MERIDON_INSIDE_PRIVATE_ROOT") == QLatin1String("1");
}

// Inside private-root and root with the whole id range (not a user namespace
// that maps only root): groups, other users and set-user-id programs work.
inline bool readyAsRoot()
{
    if (!insidePrivateRoot() || geteuid() != 0)
        return false;
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (!map.open(QIODevice::ReadOnly))
        return false;
    return map.readAll().simplified() == "0 0 4294967295";
}

inline bool isChildRun()
{
    return qEnvironmentVariableIsSet("MERIDON_CHILD_RUN");
}

// Execs private-root with this program unless already inside; returns when that is not possible.
inline void enterPrivateRoot(int argc, char** argv)
{
    if (insidePrivateRoot())
        return;
    const QByteArray script = qgetenv("MERIDON_SOURCE_DIR") + "/tests/support/private-root";
    if (access(script.constData(), X_OK) != 0)
        return;
    std::vector<char*> args;
    args.push_back(const_cast<char*>(script.constData()));
    args.push_back(const_cast<char*>("--"));
    static char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    args.push_back(self);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    setenv("MERIDON_INSIDE_PRIVATE_ROOT", "1", 1);
    fflush(nullptr);
    execv(script.constData(), args.data());
    unsetenv("MERIDON_INSIDE_PRIVATE_ROOT");
}

struct ChildRun {
    bool ok = false;      // started, ran, and every check in it passed
    QString report;       // what it printed, for a failure message
};

// Runs the current test function (and data row) of this program again as the
// user nobody, member of the given groups, with extra environment variables.
inline ChildRun runAsNobody(const std::vector<gid_t>& groups, const QProcessEnvironment& extra = {})
{
    ChildRun run;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        run.report = QStringLiteral("no user nobody");
        return run;
    }
    ProcessAsUser p(nobody->pw_uid, nobody->pw_gid, groups);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MERIDON_CHILD_RUN"), QStringLiteral("1"));
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(QStringLiteral("/"));
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromUtf8(QTest::currentDataTag());
    p.start(QCoreApplication::applicationFilePath(), {function});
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

} // namespace meridontest

#define MERIDON_PRIVATE_ROOT_TEST_MAIN(TestClass)            \
    int main(int argc, char** argv)                          \
    {                                                        \
        meridontest::enterPrivateRoot(argc, argv);           \
        QApplication app(argc, argv);                        \
        TestClass test;                                      \
        return QTest::qExec(&test, argc, argv);              \
    }
