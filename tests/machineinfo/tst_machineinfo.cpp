// Memory and processor counts: the readers' width and fallback rules through
// entries fed to the sysctl stand-in, and the stand-in's own answers on this
// machine, checked against the system's tools.
#include "MacOnLinux/Sysctl.h"
#include "ZKArch/zk_cpu_count.h"
#include "ZKArch/zk_ram.h"
#include "ZKGui/CPUDirectory.h"
#include "ZKUtils/MacOnly/MacModel.h"
#include "tests/support/StderrCapture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sched.h>

namespace {

// An integer entry as the kernel stores it: machine byte order, its own width.
template <typename T>
QByteArray entryOf(T value)
{
    // The bytes of the value as it lies in memory, so the entry is exactly as wide as T: a quint16
    // gives 2 bytes and a qint32 gives 4.
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

void feed(const char* name, const QByteArray& bytes)
{
    // toStdString keeps the array's full size, embedded NUL bytes included, so text entries keep
    // their terminator and the fed widths stay exact.
    maclinux::feedSysctlEntry(name, bytes.toStdString());
}

// A count fed as a 4-byte entry, or hidden when negative.
void feedCount(const char* name, int count)
{
    // The rows of countFallbacks use -1 to mean that the entry is missing.
    if (count < 0)
        maclinux::hideSysctlEntry(name);
    else
        feed(name, entryOf<qint32>(count));
}

// Standard output of a tool, or a null string when it cannot run.
QString toolOutput(const QString& tool, const QStringList& args)
{
    // findExecutable searches PATH; an empty result means the tool is not installed, and the
    // caller then gets a null string.
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return QString();
    QProcess p;
    p.start(program, args);
    // A run that takes longer than 30 seconds, crashes or exits with a nonzero code is treated
    // like a missing tool, so callers test only for a null or empty result.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class MachineInfoTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function, each data row included, so entries fed by one row never
    // reach the next row or the tests that read this machine's own answers.
    void cleanup() { maclinux::resetSysctlEntries(); }

    void integerWidths_data()
    {
        QTest::addColumn<QByteArray>("entry"); // empty: the name is unknown
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint64>("expected");
        // Widths of 1, 2, 4 and 8 bytes are read; 9 bytes fails like an unknown name.
        QTest::newRow("1 byte") << entryOf<quint8>(0xab) << true << quint64(0xab);
        QTest::newRow("2 bytes") << entryOf<quint16>(0xbeef) << true << quint64(0xbeef);
        QTest::newRow("4 bytes") << entryOf<quint32>(0x80000001u) << true << quint64(0x80000001u);
        // Zero-extended: 0xffffffff becomes 0x00000000ffffffff, not all ones.
        QTest::newRow("4 bytes all ones") << entryOf<quint32>(0xffffffffu) << true << quint64(0xffffffffu);
        QTest::newRow("8 bytes") << entryOf<quint64>(0x0123456789abcdefull) << true << quint64(0x0123456789abcdefull);
        QTest::newRow("9 bytes") << QByteArray(9, '\x01') << false << quint64(0);
        QTest::newRow("unknown name") << QByteArray() << false << quint64(0);
    }

    // Narrow entries are widened without the stale bytes of the caller's value.
    void integerWidths()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, ok);
        QFETCH(quint64, expected);
        if (entry.isEmpty())
            maclinux::hideSysctlEntry("test.entry");
        else
            feed("test.entry", entry);

        // A nonzero pattern: if only 2 bytes of a 2-byte entry were copied over it, the other six
        // bytes of the pattern would stay and the value would not equal 0xbeef.
        std::uint64_t value = 0xfedcba9876543210ull;
        QCOMPARE(sysctlbynameuint64("test.entry", &value), ok);
        // On failure the pointed-to value is not checked.
        if (ok)
            QCOMPARE(quint64(value), expected);
        // The one-argument form returns the value, or 0 when the read fails, as the failing rows
        // expect.
        QCOMPARE(quint64(sysctlbynameuint64("test.entry")), expected);
    }

    void texts_data()
    {
        QTest::addColumn<QByteArray>("entry"); // empty: the name is unknown
        QTest::addColumn<QByteArray>("expected");
        // 11 bytes: the ten characters and their NUL.
        QTest::newRow("short") << QByteArray("MacBook6,1", 11) << QByteArray("MacBook6,1");
        // 511 characters plus the NUL make 512 bytes and are read; 512 characters make 513 bytes
        // and give an empty string.
        QTest::newRow("511 characters fit") << QByteArray(511, 'm') + '\0' << QByteArray(511, 'm');
        QTest::newRow("512 characters fail") << QByteArray(512, 'm') + '\0' << QByteArray();
        QTest::newRow("up to the first NUL") << QByteArray("abc\0def\0", 8) << QByteArray("abc");
        QTest::newRow("unknown name") << QByteArray() << QByteArray();
    }

    void texts()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, expected);
        if (entry.isEmpty())
            maclinux::hideSysctlEntry("test.text");
        else
            feed("test.text", entry);
        // A failed read returns an empty string, whether the entry is too long or unknown.
        QCOMPARE(QByteArray::fromStdString(sysctlbynamestring("test.text")), expected);
    }

    void ram_data()
    {
        QTest::addColumn<QByteArray>("memsize"); // empty: the query fails
        QTest::addColumn<int>("report");
        QTest::addColumn<int>("megabytes");
        QTest::addColumn<QByteArray>("line");
        // 8 << 30 bytes is 8589934592; shifted right by 20 that gives 8192 MiB, and report 1
        // writes the line to stderr.
        QTest::newRow("8 GiB, reported") << entryOf<quint64>(8ull << 30) << 1 << 8192
                                         << QByteArray("  system reports 8192MB RAM\n");
        // 4 GiB plus 1 MiB less one byte: the division truncates to 4096 and does not round up to
        // 4097.
        QTest::newRow("remainder dropped") << entryOf<quint64>((4ull << 30) + (1 << 20) - 1) << 0 << 4096 << QByteArray();
        // (1 << 52) + (5 << 20) bytes is (1 << 32) + 5 MiB; only the low 32 bits reach the int,
        // which leaves 5.
        QTest::newRow("low 32 bits of the MiB") << entryOf<quint64>((1ull << 52) + (5ull << 20)) << 0 << 5 << QByteArray();
        // A failed query still returns 0, stores 0 and writes the report.
        QTest::newRow("query fails") << QByteArray() << 1 << 0 << QByteArray("  system reports 0MB RAM\n");
    }

    void ram()
    {
        QFETCH(QByteArray, memsize);
        QFETCH(int, report);
        QFETCH(int, megabytes);
        QFETCH(QByteArray, line);
        if (memsize.isEmpty())
            maclinux::hideSysctlEntry("hw.memsize");
        else
            feed("hw.memsize", memsize);
        // A sentinel value, so the failing row proves that 0 is written rather than the old value
        // being left.
        int stored = -7;
        StderrCapture err;
        // zk_ram returns 0 in every row, the failing query included.
        QCOMPARE(zk_ram(&stored, report), 0);
        QCOMPARE(err.text(), line);
        QCOMPARE(stored, megabytes);
    }

    // A null pointer gives -1 and writes nothing, report flag or not.
    void nullPointers()
    {
        StderrCapture err;
        QCOMPARE(zk_ram(nullptr, 1), -1);
        QCOMPARE(zk_cpu_logical_count(nullptr, 1), -1);
        QCOMPARE(zk_cpu_count(nullptr, 1), -1);
        QCOMPARE(err.text(), QByteArray());
    }

    void processorLine_data()
    {
        QTest::addColumn<bool>("viaCount"); // zk_cpu_count, else zk_cpu_logical_count
        QTest::addColumn<int>("report");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("logical, reported") << false << 1 << QByteArray("  system reports 6 processors\n");
        // zk_cpu_count with report set writes exactly one line, not two.
        QTest::newRow("count, reported once") << true << 1 << QByteArray("  system reports 6 processors\n");
        QTest::newRow("count, quiet") << true << 0 << QByteArray();
    }

    void processorLine()
    {
        QFETCH(bool, viaCount);
        QFETCH(int, report);
        QFETCH(QByteArray, line);
        // The 6 has to come from hw.ncpu; the different hw.logicalcpu value shows that these two
        // functions do not prefer hw.logicalcpu as cpu_logical_count does.
        feedCount("hw.ncpu", 6);
        feedCount("hw.logicalcpu", 99); // not the entry these read
        int count = 0;
        StderrCapture err;
        QCOMPARE(viaCount ? zk_cpu_count(&count, report) : zk_cpu_logical_count(&count, report), 0);
        QCOMPARE(err.text(), line);
        QCOMPARE(count, 6);
    }

    void countFallbacks_data()
    {
        // Fed 4-byte counts; -1 hides the entry.
        QTest::addColumn<int>("logicalcpu");
        QTest::addColumn<int>("ncpu");
        QTest::addColumn<int>("physicalcpu");
        QTest::addColumn<int>("logical");
        QTest::addColumn<int>("cores");
        // Logical count: hw.logicalcpu, else hw.ncpu, else 1. Cores: hw.physicalcpu, else the
        // logical count. So "no physicalcpu" gives 12 cores, taken from hw.logicalcpu.
        QTest::newRow("all present") << 12 << 16 << 6 << 12 << 6;
        QTest::newRow("no logicalcpu") << -1 << 16 << 8 << 16 << 8;
        // Neither logical entry gives 1 logical processor, while the cores still come from
        // hw.physicalcpu (4).
        QTest::newRow("neither logical entry") << -1 << -1 << 4 << 1 << 4;
        QTest::newRow("no physicalcpu") << 12 << 16 << -1 << 12 << 12;
        QTest::newRow("none at all") << -1 << -1 << -1 << 1 << 1;
    }

    void countFallbacks()
    {
        QFETCH(int, logicalcpu);
        QFETCH(int, ncpu);
        QFETCH(int, physicalcpu);
        QFETCH(int, logical);
        QFETCH(int, cores);
        feedCount("hw.logicalcpu", logicalcpu);
        feedCount("hw.ncpu", ncpu);
        feedCount("hw.physicalcpu", physicalcpu);
        QCOMPARE(cpu_logical_count(), logical);
        QCOMPARE(cpu_core_count(), std::int64_t(cores));
        // The directory's readers agree with the plain ones in every row, and NumberOfCPUs counts
        // cores whether its flag is true or false.
        QCOMPARE(CCPUDirectory::NumberOfLogicalThreads(), logical);
        QCOMPARE(CCPUDirectory::NumberOfCPUs(true), cores);
        QCOMPARE(CCPUDirectory::NumberOfCPUs(false), cores);
    }

    void cpuDirectory()
    {
        // No entries are fed here, so these answers depend on nothing fed by the earlier rows.
        QVERIFY(CCPUDirectory::Is64BitOS());
        QCOMPARE(CCPUDirectory::GetCPUDirectory(), std::string("P4e"));
        QCOMPARE(CCPUDirectory::GetDefaultCPUDirectory(), std::string("P4e"));
    }

    // The stand-in answers as the kernel does: lengths, short buffers,
    // unknown names, numeric names, and no writes.
    void kernelCallRules()
    {
        std::uint64_t bytes = 0;
        size_t length = 0;
        // A null buffer asks only for the length: 8 bytes for hw.memsize.
        QCOMPARE(maclinux::sysctlbyname("hw.memsize", nullptr, &length, nullptr, 0), 0);
        QCOMPARE(length, size_t(8));

        // The numeric name reaches the same entry as the string "hw.memsize".
        int name[2] = {maclinux::CTL_HW, maclinux::HW_MEMSIZE};
        length = sizeof bytes;
        QCOMPARE(maclinux::sysctl(name, 2, &bytes, &length, nullptr, 0), 0);
        QCOMPARE(length, size_t(8));
        QCOMPARE(bytes, sysctlbynameuint64("hw.memsize"));

        // A 4-byte buffer is too small for the 8-byte entry: the call fails with ENOMEM and leaves
        // the buffer as it was, still "keep".
        char small[4] = {'k', 'e', 'e', 'p'};
        length = sizeof small;
        // Cleared first, so the check sees the errno set by this call alone.
        errno = 0;
        QCOMPARE(maclinux::sysctlbyname("hw.memsize", small, &length, nullptr, 0), -1);
        QCOMPARE(errno, ENOMEM);
        QCOMPARE(QByteArray(small, 4), QByteArray("keep"));

        length = sizeof bytes;
        errno = 0;
        QCOMPARE(maclinux::sysctlbyname("hw.nosuchentry", &bytes, &length, nullptr, 0), -1);
        QCOMPARE(errno, ENOENT);
        // An unknown second level of a numeric name fails with ENOENT, as an unknown string name
        // does.
        int unknown[2] = {maclinux::CTL_HW, 9999};
        errno = 0;
        QCOMPARE(maclinux::sysctl(unknown, 2, &bytes, &length, nullptr, 0), -1);
        QCOMPARE(errno, ENOENT);

        std::int32_t value = 1;
        errno = 0;
        // Passing a new value is refused with EPERM, even with no buffer to read into.
        QCOMPARE(maclinux::sysctlbyname("hw.ncpu", nullptr, nullptr, &value, sizeof value), -1);
        QCOMPARE(errno, EPERM);
    }

    void machineEntryWidths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width"); // 0: a text, its length with the NUL
        QTest::newRow("hw.memsize") << "hw.memsize" << 8;
        QTest::newRow("hw.ncpu") << "hw.ncpu" << 4;
        QTest::newRow("hw.logicalcpu") << "hw.logicalcpu" << 4;
        QTest::newRow("hw.physicalcpu") << "hw.physicalcpu" << 4;
        // A text entry's length is checked against the text read back, plus one byte for the NUL.
        QTest::newRow("machdep.cpu.brand_string") << "machdep.cpu.brand_string" << 0;
    }

    void machineEntryWidths()
    {
        QFETCH(QString, name);
        QFETCH(int, width);
        size_t length = 0;
        // The bytes are kept in key, because constData points into it for the calls below.
        const QByteArray key = name.toLatin1();
        QCOMPARE(maclinux::sysctlbyname(key.constData(), nullptr, &length, nullptr, 0), 0);
        if (width)
            QCOMPARE(length, size_t(width));
        else
            QCOMPARE(length, sysctlbynamestring(key.constData()).size() + 1);
    }

    // Processors online, as getconf and (without an affinity mask that
    // leaves some out) nproc count them.
    void logicalCountOfThisMachine()
    {
        // trimmed drops the newline; a missing tool gives an empty string, so the QVERIFY fails
        // instead of skipping.
        const QString online = toolOutput("getconf", {"_NPROCESSORS_ONLN"}).trimmed();
        QVERIFY(!online.isEmpty());
        QCOMPARE(cpu_logical_count(), online.toInt());
        int count = 0;
        QCOMPARE(zk_cpu_count(&count, 0), 0);
        QCOMPARE(count, online.toInt());

        cpu_set_t mask;
        // nproc counts only the processors in the affinity mask, so its answer is compared only
        // when the mask holds every online processor.
        if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) == online.toInt())
            QCOMPARE(cpu_logical_count(), toolOutput("nproc", {}).trimmed().toInt());
    }

    // Physical cores: the distinct cores of the online processors as lscpu
    // lists them.
    void coreCountOfThisMachine()
    {
        // One comma-separated line per processor with its core and socket; header lines start with
        // '#'.
        const QString table = toolOutput("lscpu", {"-p=CORE,SOCKET"});
        if (table.isNull())
            QSKIP("lscpu cannot list the processors here");
        QSet<QString> cores;
        for (const QString& line : table.split('\n', Qt::SkipEmptyParts)) {
            // The whole "core,socket" line is the key, so core 0 on two sockets counts as two
            // cores, while processors sharing a core collapse into one entry.
            if (!line.startsWith('#'))
                cores.insert(line);
        }
        QCOMPARE(cpu_core_count(), std::int64_t(cores.size()));
        QCOMPARE(CCPUDirectory::NumberOfCPUs(false), cores.size());
    }

    // Installed memory: the memory online as lsmem counts it, else at least
    // what the kernel manages.
    void memoryOfThisMachine()
    {
        int megabytes = 0;
        QCOMPARE(zk_ram(&megabytes, 0), 0);
        const QString summary = toolOutput("lsmem", {"-b", "--summary=only"});
        // -b gives bytes; for example 8589934592 shifted right by 20 is 8192 MiB, compared
        // exactly.
        const auto online = QRegularExpression("Total online memory:\\s+(\\d+)").match(summary);
        if (online.hasMatch()) {
            QCOMPARE(megabytes, int(online.captured(1).toULongLong() >> 20));
        } else {
            QFile meminfo("/proc/meminfo");
            QVERIFY(meminfo.open(QIODevice::ReadOnly));
            // MemTotal is in kB, so shifting right by 10 gives MiB; this is only a lower bound,
            // and on failure the message shows the megabytes.
            const auto total = QRegularExpression("MemTotal:\\s+(\\d+) kB").match(QString::fromLatin1(meminfo.readAll()));
            QVERIFY(total.hasMatch());
            QVERIFY2(megabytes >= int(total.captured(1).toULongLong() >> 10), qPrintable(QString::number(megabytes)));
        }
    }

    // The firmware's product name, or, where the firmware gives none, an
    // entry that fails as an unknown one does.
    void modelOfThisMachine()
    {
        QString name;
        // The device-tree file is read only when the DMI file gives no name.
        for (const char* path : {"/sys/class/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
            QFile product(path);
            if (name.isEmpty() && product.open(QIODevice::ReadOnly))
                name = QString::fromUtf8(product.readAll()).remove(QChar(0)).trimmed();
        }
        size_t length = 0;
        errno = 0;
        // A length-only query; its result decides which branch checks it.
        const int result = maclinux::sysctlbyname("hw.model", nullptr, &length, nullptr, 0);
        if (name.isEmpty()) {
            QCOMPARE(result, -1);
            QCOMPARE(errno, ENOENT);
            // The reader gives an empty string when the entry is missing.
            QCOMPARE(sysctlbynamestring("hw.model"), std::string());
        } else {
            QCOMPARE(result, 0);
            QCOMPARE(QString::fromStdString(sysctlbynamestring("hw.model")), name);
        }
    }

    void brandStringOfThisMachine()
    {
        // MultilineOption lets ^ and $ match at each line of lscpu's output.
        const auto model = QRegularExpression("^Model name:\\s+(.+)$", QRegularExpression::MultilineOption)
                               .match(toolOutput("lscpu", {}));
        // A missing lscpu gives a null string, which does not match, so the test skips.
        if (!model.hasMatch())
            QSKIP("lscpu names no processor model here");
        QCOMPARE(QString::fromStdString(sysctlbynamestring("machdep.cpu.brand_string")), model.captured(1).trimmed());
    }
};

QTEST_GUILESS_MAIN(MachineInfoTest)
#include "tst_machineinfo.moc"
