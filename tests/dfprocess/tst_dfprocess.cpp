// The free-space query against a stand-in df placed first on PATH, which
// prints a prepared listing, and against the system's own df: on a real
// folder, on tmpfs volumes whose names hold blanks, and on a file system
// that never answers (hungfs). The cases with volumes of their own run again
// inside a private root (tests/support/private-root).
#include "ZKComputeControl/DfProcess.h"
#include "tests/support/PrivateRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>

namespace {

const QByteArray kHeader = "Filesystem 1024-blocks Used Available Capacity Mounted on";

// The stand-in: records its arguments, prints the prepared standard output
// and error, and exits with the prepared status. Told to hang, it records
// its process id and sleeps instead.
const char kStandInDf[] =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$here/args\"\n"
    "if [ -e \"$here/hang\" ]; then echo $$ > \"$here/pid\"; exec sleep 1000; fi\n"
    "if [ -e \"$here/delay\" ]; then sleep \"$(cat \"$here/delay\")\"; fi\n"
    "cat \"$here/out\"\n"
    "cat \"$here/err\" >&2\n"
    "exit \"$(cat \"$here/status\")\"\n";

qint64 statvfsMiB(const QString& path)
{
    struct statvfs s;
    if (statvfs(QFile::encodeName(path).constData(), &s) != 0)
        return -1;
    return qint64(s.f_bavail) * qint64(s.f_frsize) / (1024 * 1024);
}

// The state letter of a process ("S", "D", "Z"), empty when it is gone.
QByteArray processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close < 0 ? QByteArray() : line.mid(close + 2, 1);
}

// Ends a process (here: the file system that does not answer) when the
// code under test has not come back by the deadline, so that a wait that
// never ends fails the test instead of holding it.
class Rescuer
{
public:
    Rescuer(qint64 pid, std::chrono::seconds deadline)
        : m_thread([this, pid, deadline] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, deadline, [this] { return m_returned; })) {
                m_rescued = true;
                ::kill(pid_t(pid), SIGKILL);
            }
        })
    {
    }
    ~Rescuer() { returned(); }

    // The code under test is back; true when it came back on its own.
    bool returned()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_returned = true;
        }
        m_done.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        return !m_rescued;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_returned = false;
    bool m_rescued = false;
    std::thread m_thread;
};

} // namespace

class DfProcessTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_path;

    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }

    // Prepares what the stand-in prints and how it ends.
    void prepare(const QByteArray& out, const QByteArray& err = QByteArray(), int status = 0)
    {
        writeFile("out", out);
        writeFile("err", err);
        writeFile("status", QByteArray::number(status));
    }

    QByteArray recordedArguments()
    {
        QFile f(m_dir.filePath("args"));
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        return f.readAll();
    }

    static qint64 query(const QString& path)
    {
        CDfProcess df;
        df.Run(path);
        return df.TotalAvailable();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        writeFile("df", kStandInDf);
        QVERIFY(QFile::setPermissions(m_dir.filePath("df"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_path = qgetenv("PATH");
    }

    void init()
    {
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + m_path);
        for (const char* name : {"args", "hang", "delay", "pid"})
            QFile::remove(m_dir.filePath(name));
        prepare(QByteArray());
    }

    void cleanup()
    {
        qputenv("PATH", m_path);
        CDfProcess::SetTimeLimit(50000);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("expected");
        // Whether the listing held a figure: 0 from one is a full volume.
        QTest::addColumn<bool>("measured");

        auto row = [](const char* name, const QByteArray& out, qint64 expected, bool measured = true) {
            QTest::newRow(name) << out << QByteArray() << 0 << expected << measured;
        };
        const QByteArray h = kHeader + '\n';
        row("2048 gives 2", h + "/dev/disk1 409600 204800 2048 50% /\n", 2);
        row("1023 gives 0", h + "/dev/disk1 409600 204800 1023 50% /\n", 0);
        row("1024 gives 1", h + "/dev/disk1 409600 204800 1024 50% /\n", 1);
        row("2047 gives 1", h + "/dev/disk1 409600 204800 2047 50% /\n", 1);
        row("-1023 gives 0", h + "/dev/disk1 409600 204800 -1023 100% /\n", 0);
        row("-2048 gives -2", h + "/dev/disk1 409600 204800 -2048 100% /\n", -2);
        row("-2047 rounds toward zero", h + "/dev/disk1 409600 204800 -2047 100% /\n", -1);
        row("beyond 32 bits", h + "/dev/disk1 0 0 9007199254740992 0% /\n", Q_INT64_C(8796093022208));
        row("beyond 64 bits", h + "/dev/disk1 0 0 99999999999999999999 0% /\n", 0, false);
        row("no output", QByteArray(), 0, false);
        row("header alone", kHeader, 0, false);
        row("header ending in a line feed", h, 0, false);
        row("no line end after the listing", h + "/dev/disk1 409600 204800 2048 50% /", 2);
        // Blanks in the name or the mount point do not move the figure before the capacity.
        row("name with a blank", h + "Big Disk 409600 307200 102400 75% /Volumes/Big Disk\n", 100);
        row("name with three blanks", h + "Backup of My Disk 409600 307200 102400 75% /Volumes/B\n", 100);
        row("name of digits and blanks", h + "Disk 2 409600 307200 102400 75% /Volumes/Disk 2\n", 100);
        row("mount point with a percentage", h + "Sale 409600 307200 102400 75% /Volumes/Sale 50% off\n", 100);
        row("macOS listing with inode columns",
            h + "/dev/disk3s5 971350180 472931988 475628876 50% 3142811 4756288760 0% /System/Volumes/Data\n", 464481);
        // Without a usable capacity column the fourth field is the figure, as
        // in df's plain layout; a name with blanks then shifts it.
        row("no capacity column: the fourth field", h + "/dev/disk1 409600 204800 2048\n", 2);
        row("no capacity column, a mount point", h + "/dev/disk1 409600 204800 2048 /\n", 2);
        row("no capacity column, a name with a blank", h + "Big Disk 409600 307200 102400 /Volumes/Big Disk\n", 300);
        row("capacity without digits", h + "/dev/disk1 409600 204800 2048 % /\n", 2);
        row("capacity first", h + "50% 409600 204800 2048 /\n", 2);
        row("no name before the figures", h + "409600 204800 2048 50% /\n", 0, false);
        row("total not a number", h + "/dev/disk1 big 204800 2048 50% /\n", 2);
        row("used not a number", h + "/dev/disk1 409600 some 2048 50% /\n", 2);
        row("runs of blanks", h + "/dev/disk1     409600   204800      2048    50%    /\n", 2);
        row("leading blanks", h + "   /dev/disk1 409600 204800 2048 50% /\n", 2);
        row("tabs do not separate", h + "/dev/disk1\t409600\t204800\t2048 50% /\n", 0, false);
        row("three fields", h + "/dev/disk1 409600 204800\n", 0, false);
        row("fourth field not a number", h + "/dev/disk1 409600 204800 lots 50% /\n", 0, false);
        row("fourth field with a unit", h + "/dev/disk1 409600 204800 2048K 50% /\n", 0, false);
        row("a NUL ends the line", h + "/dev/disk1 409600 204800" + '\0' + " 2048 50% /\n", 0, false);
        row("only the second line counts", h + "/dev/disk1 409600 204800 2048 50% /\n/dev/disk2 0 0 999999 0% /x\n", 2);
        row("the header is not read", "a b c 999999\n/dev/disk1 409600 204800 2048 50% /\n", 2);
        QTest::newRow("failed exit status, listing used")
            << h + "/dev/disk1 409600 204800 2048 50% /\n" << QByteArray("df: warning\n") << 1 << qint64(2) << true;
        QTest::newRow("error on standard error only")
            << QByteArray() << QByteArray("df: /nowhere: No such file or directory\n") << 1 << qint64(0) << false;
    }

    void parse()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        QFETCH(qint64, expected);
        QFETCH(bool, measured);
        prepare(out, err, status);
        CDfProcess df;
        df.Run(QStringLiteral("/Volumes/Data"));
        QCOMPARE(df.TotalAvailable(), expected);
        // A listing without a figure is a failed query, not an empty volume.
        QCOMPARE(df.LastOutcome(), measured ? CDfProcess::Outcome::Measured : CDfProcess::Outcome::Unreadable);
    }

    // A listing that says 0 is a measured, full volume; none at all is not.
    void outcome_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<bool>("measured");
        QTest::newRow("full volume") << kHeader + "\n/dev/disk1 409600 409600 0 100% /\n" << true;
        QTest::newRow("under a MiB") << kHeader + "\n/dev/disk1 409600 409000 600 99% /\n" << true;
        QTest::newRow("header alone") << kHeader << false;
        QTest::newRow("no output") << QByteArray() << false;
    }

    void outcome()
    {
        QFETCH(QByteArray, out);
        QFETCH(bool, measured);
        prepare(out);
        CDfProcess df;
        QCOMPARE(df.LastOutcome(), CDfProcess::Outcome::NotAsked);
        df.Run(QStringLiteral("/"));
        QCOMPARE(df.TotalAvailable(), qint64(0));
        QCOMPARE(df.LastOutcome(), measured ? CDfProcess::Outcome::Measured : CDfProcess::Outcome::Unreadable);
    }

    // "-k" and the path, as one argument, unquoted and unchanged.
    void arguments_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/Library/Application Support";
        QTest::newRow("quotes and a star") << "/Volumes/My \"Disk\"/*";
        QTest::newRow("leading dash") << "-h";
        QTest::newRow("non-ASCII") << QString::fromUtf8("/Volumes/Donn\xc3\xa9" "es");
    }

    void arguments()
    {
        QFETCH(QString, path);
        prepare(kHeader + "\n/dev/disk1 409600 204800 2048 50% /\n");
        QCOMPARE(query(path), qint64(2));
        QCOMPARE(recordedArguments(), "-k\n" + path.toUtf8() + "\n");
    }

    void withoutRunNothingIsStarted()
    {
        CDfProcess df;
        QCOMPARE(df.TotalAvailable(), qint64(0));
        QVERIFY(recordedArguments().isEmpty());
    }

    void dfMissingGivesZero()
    {
        qputenv("PATH", QFile::encodeName(m_dir.path() + "/nothing-here"));
        CDfProcess df;
        df.Run(QStringLiteral("/"));
        QCOMPARE(df.TotalAvailable(), qint64(0));
        QCOMPARE(df.LastOutcome(), CDfProcess::Outcome::Unreadable);
        QVERIFY(recordedArguments().isEmpty());
    }

    // A df that takes its time is waited for, not given up on.
    void slowDfIsWaitedFor()
    {
        prepare(kHeader + "\n/dev/disk1 409600 204800 4096 50% /\n");
        writeFile("delay", "2");
        QCOMPARE(query("/"), qint64(4));
    }

    // A df still running at the time limit (shortened here from 50 seconds) is killed.
    void hangingDfIsKilled()
    {
        writeFile("hang", "");
        prepare(kHeader + "\n/dev/disk1 409600 204800 4096 50% /\n");
        CDfProcess::SetTimeLimit(1000);
        CDfProcess df;
        df.Run(QStringLiteral("/"));
        QCOMPARE(df.TotalAvailable(), qint64(0));
        QCOMPARE(df.LastOutcome(), CDfProcess::Outcome::NoAnswer);
        QFile pidFile(m_dir.filePath("pid"));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t pid = pidFile.readAll().trimmed().toInt();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    // The system's df on a real folder agrees with the file system's own count.
    void systemDf()
    {
        qputenv("PATH", m_path);
        QTemporaryDir folder;
        struct statvfs before, after;
        QCOMPARE(statvfs(QFile::encodeName(folder.path()).constData(), &before), 0);
        const qint64 mib = query(folder.path());
        QCOMPARE(statvfs(QFile::encodeName(folder.path()).constData(), &after), 0);
        const auto toMiB = [](const struct statvfs& s) {
            return qint64(s.f_bavail) * qint64(s.f_frsize) / (1024 * 1024);
        };
        const qint64 low = qMin(toMiB(before), toMiB(after));
        const qint64 high = qMax(toMiB(before), toMiB(after));
        QVERIFY2(mib > 0, "the system's df gave no answer");
        QVERIFY2(mib >= low - 64 && mib <= high + 64,
                 qPrintable(QString("df: %1 MiB, statvfs: %2..%3 MiB").arg(mib).arg(low).arg(high)));
    }

    // Real volumes whose names hold blanks, mounted where the mount point
    // holds blanks too: the figure is the available space, not the used one.
    void volumesNamedWithBlanks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<int>("fillMiB");
        QTest::newRow("nearly full Big Disk") << "Big Disk" << "/Volumes/Big Disk" << 3;
        QTest::newRow("empty Empty Disk") << "Empty Disk" << "/Volumes/Empty Disk" << 0;
        QTest::newRow("percentage in the mount point") << "Sale Disk" << "/Volumes/Sale 50% off" << 1;
    }

    void volumesNamedWithBlanks()
    {
        qputenv("PATH", m_path); // the system's df, here and in the private root
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(QString, name);
        QFETCH(QString, mountPoint);
        QFETCH(int, fillMiB);
        QVERIFY(QDir().mkpath(mountPoint));
        QCOMPARE(mount(name.toUtf8().constData(), QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=4m"), 0);
        if (fillMiB > 0) {
            QFile fill(mountPoint + "/fill");
            QVERIFY(fill.open(QIODevice::WriteOnly));
            QCOMPARE(fill.write(QByteArray(fillMiB * 1024 * 1024, 'x')), qint64(fillMiB * 1024 * 1024));
        }
        const qint64 expected = statvfsMiB(mountPoint);
        QCOMPARE(expected, qint64(4 - fillMiB));

        CDfProcess df;
        df.Run(mountPoint);
        const qint64 mib = df.TotalAvailable();
        umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        QCOMPARE(df.LastOutcome(), CDfProcess::Outcome::Measured);
        QCOMPARE(mib, expected);
    }

    // A file system that never answers statfs: df waits in the kernel, where
    // even the kill does not end it. The query gives up a few seconds after
    // the kill, leaves df behind, and df ends once the file system goes.
    void hungMountIsGivenUp()
    {
        qputenv("PATH", m_path); // the system's df, here and in the private root
        MERIDON_CASE_IN_PRIVATE_ROOT();
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            QSKIP("no /dev/fuse on this machine: a file system that does not answer cannot be made");
        const QString mountPoint = QStringLiteral("/Volumes/Hung");
        QVERIFY(QDir().mkpath(mountPoint));
        QProcess fs;
        fs.start(QStringLiteral(HUNGFS), {mountPoint});
        QVERIFY2(fs.waitForReadyRead(10000), fs.readAllStandardError().constData());
        QCOMPARE(fs.readAllStandardOutput(), QByteArray("ready\n"));

        CDfProcess::SetTimeLimit(1000);
        qint64 result = -1;
        CDfProcess::Outcome outcome = CDfProcess::Outcome::NotAsked;
        qint64 dfPid = 0;
        QByteArray stateAfterQuery;
        bool cameBack;
        {
            // A query that waited for good would be freed by ending the file system.
            Rescuer rescuer(fs.processId(), std::chrono::seconds(20));
            {
                CDfProcess df;
                df.Run(mountPoint);
                if (df.waitForStarted())
                    dfPid = df.processId();
                result = df.TotalAvailable();
                outcome = df.LastOutcome();
            }
            cameBack = rescuer.returned();
            stateAfterQuery = processState(dfPid);
        }

        fs.kill();
        fs.waitForFinished();
        QTRY_VERIFY2_WITH_TIMEOUT(processState(dfPid).isEmpty() || processState(dfPid) == "Z",
                                  "waited for df to end once its file system had gone", 30000);
        QCOMPARE(umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH), 0);

        QVERIFY2(cameBack, "the query did not come back until the file system was ended");
        QVERIFY(dfPid > 0);
        // df was still stuck when the query gave up: the kill alone could not end it.
        QCOMPARE(stateAfterQuery, QByteArray("D"));
        QCOMPARE(result, qint64(0));
        QCOMPARE(outcome, CDfProcess::Outcome::NoAnswer);
    }
};

QTEST_GUILESS_MAIN(DfProcessTest)
#include "tst_dfprocess.moc"
