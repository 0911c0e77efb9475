// The queue-limits and queue-entries files. Every case runs inside a private
// root, where /tmp/MeridonQueueEntries and the staging files in /tmp belong to
// the test alone; the machine's core count and memory come from the sysctl
// stand-in's test feed, the free space of /tmp from a df stand-in first on PATH.
#include "ZKComputeControl/QueueConfig.h"

#include "MacOnLinux/Sysctl.h"
#include "ZKComputeControl/UsersAndGroups.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/SetupTestSupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using meridontest::readFile;
using meridontest::writeFile;

namespace {

// Path of the queue entries file that verifyQueueConfig creates when it is missing; computedLimits
// requires it to be absent at the start so the create path runs.
const char kEntries[] = "/tmp/MeridonQueueEntries";
// Scratch space of the cases, outside /tmp so that a case may cover /tmp.
const QString kWork = QStringLiteral("/setuptest");

// Keeps only the permission and special bits (07777), so a comparison ignores the file type; a
// failed stat yields mode_t(-1), which never equals an expected mode.
mode_t modeOf(const QString& path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Copies the object bytes of value in host byte order, exactly sizeof value of them, which is the
// form a binary sysctl entry is fed in.
template <typename T>
std::string rawBytes(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The machine as the queue code sees it: cores and memory in MiB (negative: memory unreadable).
void feedMachine(int cores, qint64 memoryMiB)
{
    // Cores go in as a 32-bit int, and memory is shifted from MiB to bytes as a 64-bit value, e.g.
    // 16384 MiB << 20 = 17179869184 bytes.
    maclinux::feedSysctlEntry("hw.physicalcpu", rawBytes(static_cast<int32_t>(cores)));
    // A negative size hides hw.memsize instead of feeding a value, which is how the "memory
    // unreadable" row is produced.
    if (memoryMiB < 0)
        maclinux::hideSysctlEntry("hw.memsize");
    else
        maclinux::feedSysctlEntry("hw.memsize", rawBytes(static_cast<uint64_t>(memoryMiB) << 20));
}

// A df first on PATH that reports freeMiB available for "df -k /tmp" and
// fails for anything else; a negative freeMiB makes it fail always.
bool installDf(qint64 freeMiB)
{
    // The script lives under kWork, so it still runs when entriesFileFails makes /tmp read-only.
    const QString bin = kWork + "/bin";
    QDir().mkpath(bin);
    QByteArray script = "#!/bin/sh\n";
    // The fourth column, Available, is in KiB: 524288 MiB becomes 536870912 KiB, which the queue
    // code logs as 512 GB.
    if (freeMiB >= 0)
        script += "[ \"$#\" = 2 ] && [ \"$1\" = -k ] && [ \"$2\" = /tmp ] || exit 1\n"
                  "echo 'Filesystem     1K-blocks      Used Available Use% Mounted on'\n"
                  "echo 'scratch 999999999999 0 " + QByteArray::number(freeMiB * 1024) + " 0% /tmp'\n";
    else
        script += "echo 'df: cannot read table of mounted file systems' >&2\nexit 1\n";
    // The script must be executable, or a PATH search would skip it and fall through to the real
    // df.
    if (!writeFile(bin + "/df", script) || chmod(QFile::encodeName(bin + "/df").constData(), 0755) != 0)
        return false;
    // Prepending makes this df shadow the system one. Repeated calls prepend the same directory
    // again, and the script has been rewritten each time, so the latest freeMiB is the one
    // reported.
    qputenv("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
    return true;
}

} // namespace

class QueueConfigTest : public QObject
{
    Q_OBJECT

    meridontest::LogTail m_log;
    // The queue folder handed to verifyQueueConfig; it stays empty outside a private root, because
    // initTestCase returns early there.
    QString m_queue;

private slots:
    void initTestCase()
    {
        // Outside a private root no scratch folders or log are set up; the cases open with
        // MERIDON_CASE_IN_PRIVATE_ROOT.
        if (!meridontest::insidePrivateRoot())
            return;
        QVERIFY(QDir().mkpath(kWork + "/queue"));
        m_queue = kWork + "/queue";
        // The log is opened once for the whole run; init drains it with take(), so each case
        // compares only the lines it caused.
        m_log.open(kWork + "/process.log");
    }

    void init()
    {
        if (!meridontest::insidePrivateRoot())
            return;
        // gSystemScope, the umask and the fed sysctl entries are process-wide and are changed by
        // modes and feedMachine, so each case starts from user scope, umask 022 and no fed
        // entries.
        gSystemScope = false;
        umask(022);
        maclinux::resetSysctlEntries();
        m_log.take();
    }

    // Both files there already: nothing is measured, written or logged but success.
    void existingFiles()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QVERIFY(writeFile(m_queue + "/QueueLimits", "MaxThreads: 3\n"));
        QVERIFY(writeFile(kEntries, "job 1\n"));
        // The df installed here would fail, but the log below has no write line and no df line,
        // which shows that existing files are left alone and nothing is measured.
        QVERIFY(installDf(-1));
        int result = -1;
        const QByteArray err = captureStderr([&] { result = verifyQueueConfig(qPrintable(m_queue)); });
        QCOMPARE(result, 0);
        QCOMPARE(err, QByteArray());
        QCOMPARE(m_log.take(), QStringList{"verifyQueueConfig: succeeded\n"});
        QCOMPARE(readFile(m_queue + "/QueueLimits"), QByteArray("MaxThreads: 3\n"));
        QCOMPARE(readFile(kEntries), QByteArray("job 1\n"));
    }

    // The rows fit this pattern. MaxThreads is the core count. MemoryPerThreadMB is memory divided
    // by cores, truncated, or 0 when memory is unreadable. DiskPerThreadGB is free GB divided by
    // cores, capped at (MemoryPerThreadMB / 1024) * 10 when memory is known. For example, 8 cores
    // and 16384 MiB give 2048 MB per thread and a cap of 20, which is below 512 / 8 = 64.
    void computedLimits_data()
    {
        QTest::addColumn<int>("cores");
        QTest::addColumn<qint64>("memoryMiB");
        QTest::addColumn<qint64>("freeMiB");
        QTest::addColumn<QByteArray>("expected");
        // reportedGB is free space in whole GB, truncated (31743 MiB gives 30); -1 means no df
        // line is expected in the log.
        QTest::addColumn<int>("reportedGB");

        const QByteArray scratch = "Scratch: /tmp\n";
        QTest::newRow("8 cores, 16 GB, 512 GB free")
            << 8 << qint64(16384) << qint64(524288)
            << "MaxThreads: 8\nMemoryPerThreadMB: 2048\n" + scratch + "DiskPerThreadGB: 20\n" << 512;
        QTest::newRow("one core: nothing divided, disk capped")
            << 1 << qint64(4096) << qint64(524288)
            << "MaxThreads: 1\nMemoryPerThreadMB: 4096\n" + scratch + "DiskPerThreadGB: 40\n" << 512;
        QTest::newRow("one core, disk under the cap")
            << 1 << qint64(16384) << qint64(102400)
            << "MaxThreads: 1\nMemoryPerThreadMB: 16384\n" + scratch + "DiskPerThreadGB: 100\n" << 100;
        // 10000 / 3 = 3333 MB per thread, so the cap is (3333 / 1024) * 10 = 30, and the disk
        // share is 30 / 3 = 10.
        QTest::newRow("divisions truncate")
            << 3 << qint64(10000) << qint64(31743)
            << "MaxThreads: 3\nMemoryPerThreadMB: 3333\n" + scratch + "DiskPerThreadGB: 10\n" << 30;
        // 400 / 4 = 100 MB per thread, and 100 / 1024 = 0, so the cap is 0 even though 128 GB per
        // thread are free.
        QTest::newRow("little memory per thread: cap 0")
            << 4 << qint64(400) << qint64(524288)
            << "MaxThreads: 4\nMemoryPerThreadMB: 100\n" + scratch + "DiskPerThreadGB: 0\n" << 512;
        QTest::newRow("memory unreadable: no cap")
            << 1 << qint64(-1) << qint64(524288)
            << "MaxThreads: 1\nMemoryPerThreadMB: 0\n" + scratch + "DiskPerThreadGB: 512\n" << 512;
        QTest::newRow("exactly 1024 MiB free")
            << 1 << qint64(16384) << qint64(1024)
            << "MaxThreads: 1\nMemoryPerThreadMB: 16384\n" + scratch + "DiskPerThreadGB: 1\n" << 1;
        // Under 1 GB free is treated like a failing df: no df line is logged and no
        // DiskPerThreadGB line is written, but the call still succeeds.
        QTest::newRow("less than 1024 MiB free")
            << 8 << qint64(16384) << qint64(1023) << "MaxThreads: 8\nMemoryPerThreadMB: 2048\n" + scratch << -1;
        QTest::newRow("df fails")
            << 8 << qint64(16384) << qint64(-1) << "MaxThreads: 8\nMemoryPerThreadMB: 2048\n" + scratch << -1;
    }

    void computedLimits()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(int, cores);
        QFETCH(qint64, memoryMiB);
        QFETCH(qint64, freeMiB);
        QFETCH(QByteArray, expected);
        QFETCH(int, reportedGB);
        feedMachine(cores, memoryMiB);
        QVERIFY(installDf(freeMiB));
        // The entries file must be absent so that creating it, and logging that, is part of the
        // run checked below.
        QVERIFY(!QFile::exists(kEntries));

        int result = -1;
        const QByteArray err = captureStderr([&] { result = verifyQueueConfig(qPrintable(m_queue)); });
        QCOMPARE(result, 0);
        QCOMPARE(err, QByteArray());
        const QString limits = m_queue + "/QueueLimits";
        QCOMPARE(readFile(limits), expected);
        // The entries file is created empty.
        QCOMPARE(readFile(kEntries), QByteArray());

        // The expected order is the limits write, then the df result when there is one, then the
        // entries file, then success.
        QStringList log{"verifyQueueConfig: writing default queue limits " + limits + "\n"};
        if (reportedGB >= 0)
            log << QString("verifyQueueConfig: df command returned %1 GB\n").arg(reportedGB);
        log << QString("verifyQueueConfig: writing queue entries file %1\n").arg(kEntries)
            << "verifyQueueConfig: succeeded\n";
        QCOMPARE(m_log.take(), log);
    }

    // In system scope the modes are fixed whatever the umask: umask 077 and 0 both give 0664 and
    // 0666. In user scope they follow the umask from 0666, e.g. 0666 & ~077 = 0600.
    void modes_data()
    {
        QTest::addColumn<bool>("systemScope");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("limitsMode");
        QTest::addColumn<int>("entriesMode");
        QTest::newRow("system scope, umask 077") << true << 077 << 0664 << 0666;
        QTest::newRow("system scope, umask 0") << true << 0 << 0664 << 0666;
        QTest::newRow("user scope, umask 022") << false << 022 << 0644 << 0644;
        QTest::newRow("user scope, umask 077") << false << 077 << 0600 << 0600;
    }

    void modes()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(bool, systemScope);
        QFETCH(int, mask);
        QFETCH(int, limitsMode);
        QFETCH(int, entriesMode);
        feedMachine(2, 4096);
        QVERIFY(installDf(4096));
        gSystemScope = systemScope;
        umask(static_cast<mode_t>(mask));
        QCOMPARE(verifyQueueConfig(qPrintable(m_queue)), 0);
        QCOMPARE(modeOf(m_queue + "/QueueLimits"), mode_t(limitsMode));
        QCOMPARE(modeOf(kEntries), mode_t(entriesMode));
    }

    // A queue folder that does not exist fails with 6 and the strerror text on its own line, and
    // the run stops before the entries file is created.
    void missingQueueFolder()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QVERIFY(installDf(4096));
        const QString limits = kWork + "/no-such-queue/QueueLimits";
        int result = -1;
        const QByteArray err = captureStderr([&] { result = verifyQueueConfig(qPrintable(kWork + "/no-such-queue")); });
        QCOMPARE(result, 6);
        const QString message =
            "verifyQueueConfig: Unable to create queue limits file...\n    " + limits + "\nNo such file or directory\n";
        QCOMPARE(QString::fromUtf8(err), message);
        QCOMPARE(m_log.take(), QStringList{message});
        QVERIFY(!QFile::exists(kEntries));
    }

    // A full volume: the first line cannot be written and the file is removed again.
    void limitsLineFails()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString full = kWork + "/full";
        QVERIFY(QDir().mkpath(full));
        // Mounting a 4 KiB tmpfs needs privileges the run may lack, in which case the case is
        // skipped.
        if (mount("full", qPrintable(full), "tmpfs", 0, "size=4k") != 0)
            QSKIP("cannot mount a small volume here");
        QFile filler(full + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // Writes 512-byte blocks until a write or flush fails, leaving no free space for
        // QueueLimits.
        while (filler.write(QByteArray(512, 'x')) > 0 && filler.flush()) {
        }
        filler.close();
        feedMachine(8, 16384);
        QVERIFY(installDf(4096));

        int result = -1;
        const QByteArray err = captureStderr([&] { result = verifyQueueConfig(qPrintable(full)); });
        QCOMPARE(result, 1);
        const QString message = "verifyQueueConfig: Unable to write thread limits to file...\n    " + full
            + "/QueueLimits\nNo space left on device\n";
        QCOMPARE(QString::fromUtf8(err), message);
        // No df line appears: the failing first write ends the run before disk space is reported,
        // and the half-made file is removed.
        QCOMPARE(m_log.take(), (QStringList{"verifyQueueConfig: writing default queue limits " + full + "/QueueLimits\n",
                                            message}));
        QVERIFY(!QFile::exists(full + "/QueueLimits"));
        QVERIFY(!QFile::exists(kEntries));
        umount(qPrintable(full));
    }

    void entriesFileFails()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        feedMachine(2, 4096);
        QVERIFY(installDf(4096));
        // /tmp becomes read-only only after df is installed; df lives under kWork, so disk
        // measurement still works.
        if (!meridontest::makeTmpReadOnly())
            QSKIP("cannot mount a read-only /tmp here");
        int result = -1;
        const QByteArray err = captureStderr([&] { result = verifyQueueConfig(qPrintable(m_queue)); });
        // /tmp is restored straight after the call, before any check that could end the case
        // early.
        meridontest::restoreTmp();
        QCOMPARE(result, 8);
        const QString message = QString("verifyQueueConfig: Unable to create queue entries file...\n    %1\n"
                                        "Read-only file system\n").arg(kEntries);
        QCOMPARE(QString::fromUtf8(err), message);
        QCOMPARE(m_log.take().last(), message);
        // A failure on the entries file does not undo the limits file already written.
        QVERIFY(QFile::exists(m_queue + "/QueueLimits"));
    }

    // Each call copies its own limits, whatever another user left in /tmp.
    void writeLimitsTwice()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString dest = kWork + "/QueueLimits";
        QVERIFY(writeFile(dest, "old\n"));
        QCOMPARE(chmod(qPrintable(dest), 0640), 0);
        QVERIFY(writeFile("/tmp/QueueLimits", "MaxThreads: 999\n"));
        // The /tmp/QueueLimits planted here is owned by another user; the checks below show that
        // each call stages through a file of its own and leaves that name and its contents
        // untouched.
        QCOMPARE(chown("/tmp/QueueLimits", 65534, 65534), 0);
        const QStringList before = QDir("/tmp").entryList({"QueueLimits*"}, QDir::Files | QDir::Hidden);

        QCOMPARE(writeQueueLimitsFile(qPrintable(dest), 4, 1024, "/scratch", 10), 0);
        QCOMPARE(readFile(dest), QByteArray("MaxThreads: 4\nMemoryPerThreadMB: 1024\nScratch: /scratch\nDiskPerThreadGB: 10\n"));
        QCOMPARE(writeQueueLimitsFile(qPrintable(dest), 2, 512, "/other", 5), 0);
        QCOMPARE(readFile(dest), QByteArray("MaxThreads: 2\nMemoryPerThreadMB: 512\nScratch: /other\nDiskPerThreadGB: 5\n"));

        // The destination's contents are replaced, but its existing mode 0640 stays.
        QCOMPARE(modeOf(dest), mode_t(0640));
        QCOMPARE(readFile("/tmp/QueueLimits"), QByteArray("MaxThreads: 999\n"));
        QCOMPARE(QDir("/tmp").entryList({"QueueLimits*"}, QDir::Files | QDir::Hidden), before);
        const QString logged = "verifyQueueConfig: writing default queue limits " + dest + "\n";
        // writeQueueLimitsFile logs the same "writing default queue limits" line as
        // verifyQueueConfig, once per call.
        QCOMPARE(m_log.take(), (QStringList{logged, logged}));
    }

    void writeLimitsMissingDestination()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString dest = kWork + "/missing/QueueLimits";
        int result = -1;
        const QByteArray err = captureStderr([&] { result = writeQueueLimitsFile(qPrintable(dest), 4, 1024, "/tmp", 10); });
        QCOMPARE(result, 5);
        // The staging file is /tmp/QueueLimits. plus six word characters; the indented line of
        // this message is empty, and the strerror text follows it.
        const QRegularExpression message("^writeQueueLimitsFile: Unable to copy file /tmp/QueueLimits\\.\\w{6} to "
                                         + QRegularExpression::escape(dest) + "\n    \nNo such file or directory\n$");
        QVERIFY2(message.match(QString::fromUtf8(err)).hasMatch(), err.constData());
        const QStringList log = m_log.take();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.last(), QString::fromUtf8(err));
        QVERIFY(!QFile::exists(dest));
        // When the copy fails, the staging file is removed.
        QCOMPARE(QDir("/tmp").entryList({"QueueLimits*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // Under a file size limit (ulimit -f 1) a line that does not fit fails
    // with its reason, the staging file goes and the destination keeps what
    // it held; the program is not ended halfway by SIGXFSZ.
    void writeLimitsOverFileSizeLimit()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString dest = kWork + "/QueueLimits";
        QVERIFY(writeFile(dest, "old\n"));
        const QByteArray scratch = "/" + QByteArray(2000, 's');
        rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Only the soft limit is lowered, to 1024 bytes. The first two lines fit under it, but the
        // 2010-character scratch line does not, so the third write fails with EFBIG ("File too
        // large"). Reaching the next line shows that SIGXFSZ did not end the process.
        const rlimit limit{1024, saved.rlim_max};
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        int result = -1;
        const QByteArray err = captureStderr([&] { result = writeQueueLimitsFile(qPrintable(dest), 1, 1, scratch.constData(), 1); });
        // The limit is restored at once, so the checks and later cases can write files again.
        setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(result, int(kQueueScratchLineFailed));
        const QRegularExpression message("^writeQueueLimitsFile: Unable to write scratch limits to file\\.\\.\\.\n"
                                         "    /tmp/QueueLimits\\.\\w{6}\nFile too large\n$");
        QVERIFY2(message.match(QString::fromUtf8(err)).hasMatch(), err.constData());
        QCOMPARE(readFile(dest), QByteArray("old\n"));
        QCOMPARE(QDir("/tmp").entryList({"QueueLimits*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // A scratch folder longer than a line buffer is written whole.
    void writeLimitsLongScratch()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString dest = kWork + "/QueueLimits";
        QVERIFY(writeFile(dest, ""));
        // A 2001-character scratch path is followed by its newline and the last line; none of it
        // may be cut.
        const QByteArray scratch = "/" + QByteArray(2000, 's');
        QCOMPARE(writeQueueLimitsFile(qPrintable(dest), 1, 1, scratch.constData(), 1), 0);
        QCOMPARE(readFile(dest), "MaxThreads: 1\nMemoryPerThreadMB: 1\nScratch: " + scratch + "\nDiskPerThreadGB: 1\n");
    }

    void parallelSystemParameters()
    {
        // Two calls must give the same values, so the results do not depend on an earlier call.
        // This case has no private-root guard.
        for (int call = 0; call < 2; ++call) {
            int newShmmax = 0, oldShmmax = 0, newShmall = 0, oldShmall = 0;
            QCOMPARE(verifyParallelSystemParameters(&newShmmax, &oldShmmax, &newShmall, &oldShmall), 0);
            QCOMPARE(newShmmax, 35651584);
            QCOMPARE(oldShmmax, -1);
            QCOMPARE(newShmall, 8704);
            QCOMPARE(oldShmall, -1);
        }
    }
};

// Runs the cases without a GUI application; the .moc include supplies the meta-object code for the
// Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(QueueConfigTest)
#include "tst_queueconfig.moc"
