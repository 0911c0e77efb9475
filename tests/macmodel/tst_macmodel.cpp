// The Mac model catalogue and the machine descriptions built on it, with the
// machine's entries fed to the sysctl stand-in.
#include "MacOnLinux/Sysctl.h"
#include "ZKUtils/MacOnly/MacModel.h"
#include "tests/macmodel/expected_catalogue.h"

#include <QtTest>

#include <climits>
#include <map>
#include <set>
#include <string>

namespace {

// Brand strings with runs of blanks; the rows below show the lookup compares them byte for byte.
const char kP7550[] = "Intel(R) Core(TM)2 Duo CPU     P7550  @ 2.26GHz";
const char kP7450[] = "Intel(R) Core(TM)2 Duo CPU     P7450  @ 2.13GHz";

void feedMachine(const std::string& model, const std::string& brand, qint64 cores)
{
    // Text entries are fed with their terminating NUL, and hw.physicalcpu as an 8-byte integer.
    maclinux::feedSysctlEntry("hw.model", model + '\0');
    maclinux::feedSysctlEntry("machdep.cpu.brand_string", brand + '\0');
    maclinux::feedSysctlEntry("hw.physicalcpu", std::string(reinterpret_cast<const char*>(&cores), sizeof cores));
}

} // namespace

class MacModelTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { maclinux::resetSysctlEntries(); }

    void lookup_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("expected");
        const QString p7550 = kP7550;
        // Only an exact pair gives the name; one blank more or less, a trailing blank, or a change
        // of case in either string gives back the identifier.
        QTest::newRow("listed pair") << "MacBook6,1" << p7550 << "MacBook (Late 2009)";
        QTest::newRow("brand of another model") << "MacBook6,1" << QString(kP7450) << "MacBook6,1";
        QTest::newRow("one blank more") << "MacBook6,1" << QString(p7550).replace("CPU ", "CPU  ") << "MacBook6,1";
        QTest::newRow("one blank less") << "MacBook6,1" << QString(p7550).replace("CPU ", "CPU") << "MacBook6,1";
        QTest::newRow("trailing blank") << "MacBook6,1" << p7550 + " " << "MacBook6,1";
        QTest::newRow("brand case") << "MacBook6,1" << p7550.toUpper() << "MacBook6,1";
        QTest::newRow("identifier case") << "macbook6,1" << p7550 << "macbook6,1";
        // One identifier can list several brands, and each one gives the name.
        QTest::newRow("iMac4,1, first brand") << "iMac4,1" << "Genuine Intel(R) CPU           T2400  @ 1.83GHz"
                                              << "iMac (Early 2006)";
        QTest::newRow("iMac4,1, second brand") << "iMac4,1" << "Genuine Intel(R) CPU           T2500  @ 2.00GHz"
                                               << "iMac (Early 2006)";
        QTest::newRow("Apple TV") << "AppleTV1,1" << "Genuine Intel(R) processor              1.00GHz" << "Apple TV";
        QTest::newRow("PowerPC") << "PowerMac12,1" << "PowerPC G5 (970FX)" << "iMac G5 (iSight)";
        // An identifier that has a name but no listed brands answers with itself, even for an
        // empty brand.
        QTest::newRow("named, no brands") << "PowerMac1,2" << "PowerPC G4 (7400)" << "PowerMac1,2";
        QTest::newRow("named, no brands, empty brand") << "PowerMac1,2" << "" << "PowerMac1,2";
        QTest::newRow("unlisted identifier") << "MacBook99,1" << p7550 << "MacBook99,1";
        // An empty identifier gives an empty name.
        QTest::newRow("empty identifier") << "" << p7550 << "";
    }

    void lookup()
    {
        QFETCH(QString, model);
        QFETCH(QString, brand);
        QFETCH(QString, expected);
        const std::string m = model.toStdString();
        const std::string b = brand.toStdString();
        QCOMPARE(QString::fromStdString(get_model_name(m, b)), expected);
        QCOMPARE(QString::fromStdString(get_model_name(m, b)), expected); // the second call answers alike
    }

    // Every identifier of the catalogue with every brand string: the name
    // exactly where the identifier lists the brand, the identifier elsewhere.
    void wholeCatalogue()
    {
        std::map<std::string, std::set<std::string>> listed;
        for (const ExpectedBrand& b : kExpectedBrands) {
            // Each brand line lists its identifiers separated by single blanks.
            for (const QString& model : QString(b.identifiers).split(' '))
                listed[model.toStdString()].insert(b.brand);
        }
        std::set<std::string> models;
        for (const ExpectedModel& m : kExpectedModels) {
            models.insert(m.identifier);
            // operator[] adds an empty set for a model with no brands, so listed holds at least
            // the 95 models; a size of exactly 95 then leaves no brand-line identifier outside
            // them.
            QVERIFY2(int(listed[m.identifier].size()) == m.brandCount, m.identifier); // the two tables agree
        }
        QCOMPARE(models.size(), size_t(95));
        QCOMPARE(listed.size(), size_t(95)); // no identifier in the brand lines that has no name

        // Mismatches are collected so that one failure reports all of them at once.
        QStringList wrong;
        for (const ExpectedModel& m : kExpectedModels) {
            for (const ExpectedBrand& b : kExpectedBrands) {
                // The name where this identifier lists the brand, otherwise the identifier itself.
                const std::string expected = listed[m.identifier].count(b.brand) ? m.name : m.identifier;
                const std::string found = get_model_name(m.identifier, b.brand);
                if (found != expected)
                    wrong << QString("%1 with \"%2\": \"%3\"").arg(m.identifier, b.brand, found.c_str());
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    }

    void thisMachine()
    {
        feedMachine("MacBook6,1", kP7550, 2);
        // The model name, one blank, then the brand string.
        QCOMPARE(GetMacBrandCPU(), std::string("MacBook (Late 2009) ") + kP7550);
        char buffer[537];
        GetMacMachineSpecs(buffer);
        // The specs are the model name and the core suffix, without the brand; two cores give
        // "dual processor".
        QCOMPARE(QByteArray(buffer), QByteArray("MacBook (Late 2009) (dual processor)"));
    }

    // A machine the catalogue does not know is named by its identifier,
    // and one without an identifier by nothing.
    void unknownMachine_data()
    {
        QTest::addColumn<bool>("haveModel");
        QTest::addColumn<QByteArray>("brandCPU");
        QTest::addColumn<QByteArray>("described");
        QTest::newRow("identifier") << true << QByteArray("Lenovo 20XW AMD EPYC") << QByteArray("Lenovo 20XW (8 processors)");
        // Without hw.model the name is empty, so both texts begin with the blank.
        QTest::newRow("no identifier") << false << QByteArray(" AMD EPYC") << QByteArray(" (8 processors)");
    }

    void unknownMachine()
    {
        QFETCH(bool, haveModel);
        QFETCH(QByteArray, brandCPU);
        QFETCH(QByteArray, described);
        feedMachine("Lenovo 20XW", "AMD EPYC", 8);
        if (!haveModel)
            maclinux::hideSysctlEntry("hw.model");
        QCOMPARE(QByteArray::fromStdString(GetMacBrandCPU()), brandCPU);
        char buffer[537];
        GetMacMachineSpecs(buffer);
        QCOMPARE(QByteArray(buffer), described);
    }

    void coreSuffix_data()
    {
        QTest::addColumn<qint64>("cores");
        QTest::addColumn<QByteArray>("suffix");
        // Only 1, 2 and 4 are given as words; every other count, 0 included, is given as a number.
        QTest::newRow("1") << qint64(1) << QByteArray(" (single processor)");
        QTest::newRow("2") << qint64(2) << QByteArray(" (dual processor)");
        QTest::newRow("3") << qint64(3) << QByteArray(" (3 processors)");
        QTest::newRow("4") << qint64(4) << QByteArray(" (quad processor)");
        QTest::newRow("6") << qint64(6) << QByteArray(" (6 processors)");
        QTest::newRow("8") << qint64(8) << QByteArray(" (8 processors)");
        QTest::newRow("0") << qint64(0) << QByteArray(" (0 processors)");
    }

    void coreSuffix()
    {
        QFETCH(qint64, cores);
        QFETCH(QByteArray, suffix);
        feedMachine("MacPro4,1", "Intel(R) Xeon(R) CPU           X5570  @ 2.93GHz", cores);
        char buffer[537];
        GetMacMachineSpecs(buffer);
        QCOMPARE(QByteArray(buffer), "Mac Pro (Early 2009)" + suffix);
    }

    // The longest text: an identifier of 511 bytes and the longest count
    // fill 537 bytes exactly, and nothing beyond.
    void longestTextFits()
    {
        // 0x80000000 shows as -2147483648 because the count is narrowed to a signed 32-bit int.
        // 511 bytes plus " (-2147483648 processors)" (25 bytes) plus the NUL make 537.
        feedMachine(std::string(511, 'M'), "AMD EPYC", qint64(0x80000000));
        char buffer[537 + 16];
        // Filled with '#' so that any byte written past 537 shows in the check below.
        memset(buffer, '#', sizeof buffer);
        GetMacMachineSpecs(buffer);
        QCOMPARE(QByteArray(buffer), QByteArray(511, 'M') + " (-2147483648 processors)");
        QCOMPARE(QByteArray(buffer + 537, 16), QByteArray(16, '#'));
    }
};

QTEST_GUILESS_MAIN(MacModelTest)
#include "tst_macmodel.moc"
