// The free-space query against a stand-in df placed first on PATH, which
// prints a prepared listing, and once against the system's own df.
#include "ZKComputeControl/DfProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/statvfs.h>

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

    void cleanup() { qputenv("PATH", m_path); }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("expected");

        auto row = [](const char* name, const QByteArray& out, qint64 expected) {
            QTest::newRow(name) << out << QByteArray() << 0 << expected;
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
        row("beyond 64 bits", h + "/dev/disk1 0 0 99999999999999999999 0% /\n", 0);
        row("no output", QByteArray(), 0);
        row("header alone", kHeader, 0);
        row("header ending in a line feed", h, 0);
        row("no line end after the listing", h + "/dev/disk1 409600 204800 2048 50% /", 2);
        // The name's blanks shift the fields: the fourth is then the total or the used space.
        row("name with blanks, number found", h + "My Disk 409600 307200 102400 75% /Volumes/My Disk\n", 300);
        row("name with blanks, no number found", h + "Backup of My Disk 409600 307200 102400 75% /Volumes/B\n", 0);
        row("runs of blanks", h + "/dev/disk1     409600   204800      2048    50%    /\n", 2);
        row("leading blanks", h + "   /dev/disk1 409600 204800 2048 50% /\n", 2);
        row("tabs do not separate", h + "/dev/disk1\t409600\t204800\t2048 50% /\n", 0);
        row("three fields", h + "/dev/disk1 409600 204800\n", 0);
        row("fourth field not a number", h + "/dev/disk1 409600 204800 lots 50% /\n", 0);
        row("fourth field with a unit", h + "/dev/disk1 409600 204800 2048K 50% /\n", 0);
        row("a NUL ends the line", h + "/dev/disk1 409600 204800" + '\0' + " 2048 50% /\n", 0);
        row("only the second line counts", h + "/dev/disk1 409600 204800 2048 50% /\n/dev/disk2 0 0 999999 0% /x\n", 2);
        row("the header is not read", "a b c 999999\n/dev/disk1 409600 204800 2048 50% /\n", 2);
        QTest::newRow("failed exit status, listing used")
            << h + "/dev/disk1 409600 204800 2048 50% /\n" << QByteArray("df: warning\n") << 1 << qint64(2);
        QTest::newRow("error on standard error only")
            << QByteArray() << QByteArray("df: /nowhere: No such file or directory\n") << 1 << qint64(0);
    }

    void parse()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        QFETCH(qint64, expected);
        prepare(out, err, status);
        QCOMPARE(query("/Volumes/Data"), expected);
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
        QCOMPARE(query("/"), qint64(0));
        QVERIFY(recordedArguments().isEmpty());
    }

    // A df that takes its time is waited for, not given up on.
    void slowDfIsWaitedFor()
    {
        prepare(kHeader + "\n/dev/disk1 409600 204800 4096 50% /\n");
        writeFile("delay", "2");
        QCOMPARE(query("/"), qint64(4));
    }

    // The one slow case: df is given 50 seconds, then killed.
    void hangingDfIsKilled()
    {
        writeFile("hang", "");
        prepare(kHeader + "\n/dev/disk1 409600 204800 4096 50% /\n");
        QCOMPARE(query("/"), qint64(0));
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
};

QTEST_GUILESS_MAIN(DfProcessTest)
#include "tst_dfprocess.moc"
