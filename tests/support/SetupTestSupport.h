#pragma once
// Helpers shared by the tests of the setup utilities: what a call writes to
// standard error, what it writes to the process log, and running one test
// case again inside tests/support/private-root where fixed system paths
// ("/etc/sysctl.conf", "/tmp/<name>", "/Library/...") are the test's own.
#include "MacXUtils/Logging.h"
#include "tests/support/StderrCapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

namespace setuptest {

// Shared with the other tests.
using ::captureStderr;

// Makes /tmp read-only in this private root, keeping what it holds in view
// (the tests' own programs may live there). False when the mount is refused.
inline bool makeTmpReadOnly()
{
    return mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr) == 0
        && mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

inline void restoreTmp()
{
    umount("/tmp");
}

// A file's whole content, or "<missing>".
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The process log, opened once at a file of the test's own. take() gives the
// messages logged since the previous take(), without their time stamps.
class LogTail
{
public:
    void open(const QString& path)
    {
        OpenMacLog(QFile::encodeName(path).constData());
        // Kept open, so that the log stays readable when a case covers its folder.
        m_file.setFileName(path);
        m_file.open(QIODevice::ReadOnly);
    }

    QStringList take()
    {
        const QString text = QString::fromUtf8(m_file.readAll());
        // Each entry starts "[banner pid]Www Mmm dd hh:mm:ss yyyy: " at the start of a line.
        static const QRegularExpression start(
            QStringLiteral("^\\[[^\\]\\n]*\\][A-Z][a-z]{2} [A-Z][a-z]{2} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}: "),
            QRegularExpression::MultilineOption);
        QStringList messages;
        auto it = start.globalMatch(text);
        int from = -1;
        while (it.hasNext()) {
            const auto m = it.next();
            if (from >= 0)
                messages.last() = text.mid(from, m.capturedStart() - from);
            messages << QString();
            from = m.capturedEnd();
        }
        if (from >= 0)
            messages.last() = text.mid(from);
        return messages;
    }

private:
    QFile m_file;
};

inline bool insidePrivateRoot()
{
    return qEnvironmentVariableIsSet("SETUPTEST_PRIVATE_ROOT");
}

struct ChildRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs this test program's current function and data row again inside the private root.
inline ChildRun rerunInPrivateRoot(const QStringList& extraEnvironment = {})
{
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SETUPTEST_PRIVATE_ROOT", "1");
    for (const QString& item : extraEnvironment)
        env.insert(item.section('=', 0, 0), item.section('=', 1));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(PRIVATE_ROOT), {QCoreApplication::applicationFilePath(), function});
    if (!p.waitForFinished(120000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

} // namespace setuptest

// At the top of a test function: in the test's own process, runs the function
// (this data row) inside the private root and passes on its verdict; inside, goes on.
#define SETUPTEST_IN_PRIVATE_ROOT(...)                                                             \
    do {                                                                                           \
        if (!setuptest::insidePrivateRoot()) {                                                     \
            const setuptest::ChildRun run = setuptest::rerunInPrivateRoot(__VA_ARGS__);           \
            if (run.exitCode == 77)                                                                \
                QSKIP("needs a private root (root or user namespaces with overlay mounts)");      \
            if (run.output.contains("SKIP   :"))                                                   \
                QSKIP(run.output.constData());                                                     \
            QVERIFY2(run.exitCode == 0, run.output.constData());                                   \
            return;                                                                                \
        }                                                                                          \
    } while (0)
