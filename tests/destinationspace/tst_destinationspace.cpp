// The destination page's free-space arithmetic and the folder it measures,
// as plain function calls: no df run, no volumes, no root.
#include "MacSpecific/TRNV/DestinationSpace.h"

#include <QtTest>

#include <limits>

namespace {

QString refusal(const char* amount)
{
    return QStringLiteral("The selected disk does not have enough free space to store the database (%1 additional needed). "
                          "Please select another location.")
        .arg(QLatin1String(amount));
}

const QString kNotMeasured
    = QStringLiteral("The free space of the selected disk could not be determined. Please select another location.");
const QString kNoAnswer
    = QStringLiteral("The selected disk did not answer when asked for its free space. Please select another location.");

} // namespace

using Outcome = CDfProcess::Outcome;
Q_DECLARE_METATYPE(Outcome)

class DestinationSpaceTest : public QObject
{
    Q_OBJECT
private slots:
    void refusals_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<qint64>("freeMiB");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QString>("text");

        const Outcome measured = Outcome::Measured;
        // A MiB of free space counts as 1,000,000 bytes; filling the volume exactly is refused.
        QTest::newRow("one byte less than the free space fits") << measured << qint64(4) << quint64(3999999) << QString();
        QTest::newRow("empty database on an empty volume refused") << measured << qint64(0) << quint64(0) << refusal("0.00 KB");
        QTest::newRow("exact fit refused") << measured << qint64(4) << quint64(4000000) << refusal("0.00 KB");
        QTest::newRow("one byte short") << measured << qint64(4) << quint64(4000001) << refusal("0.00 KB");
        QTest::newRow("999 bytes short") << measured << qint64(4) << quint64(4000999) << refusal("1.00 KB");
        // The unit changes above 1,000,000 and 1,000,000,000 bytes short, not at them.
        QTest::newRow("1,000,000 bytes short in KB") << measured << qint64(4) << quint64(5000000) << refusal("1000.00 KB");
        QTest::newRow("1,000,001 bytes short in MB") << measured << qint64(4) << quint64(5000001) << refusal("1.00 MB");
        QTest::newRow("1.50 MB") << measured << qint64(4) << quint64(5500000) << refusal("1.50 MB");
        QTest::newRow("10^9 bytes short in MB") << measured << qint64(4) << quint64(1004000000) << refusal("1000.00 MB");
        QTest::newRow("10^9 + 1 bytes short in GB") << measured << qint64(4) << quint64(1004000001) << refusal("1.00 GB");
        QTest::newRow("2.5 GB database, 1000 MiB free") << measured << qint64(1000) << quint64(2500000000) << refusal("1.50 GB");
        QTest::newRow("large volume, small database fits") << measured << qint64(500000000) << quint64(2500000000) << QString();
        // Numbers no df listing should give: the arithmetic stays defined.
        QTest::newRow("free space beyond the byte range fits") << measured << std::numeric_limits<qint64>::max()
                                                               << quint64(1000000000000000000) << QString();
        QTest::newRow("largest database, no space") << measured << qint64(0) << std::numeric_limits<quint64>::max()
                                                    << refusal("9223372036.85 GB");
        QTest::newRow("negative free space") << measured << qint64(-1) << quint64(0) << refusal("1000.00 KB");
        QTest::newRow("free space below the byte range") << measured << std::numeric_limits<qint64>::min() << quint64(0)
                                                         << refusal("9223372036.85 GB");
        // A volume that could not be measured is not a full one, whatever the numbers say.
        QTest::newRow("df gave no listing") << Outcome::Unreadable << qint64(0) << quint64(0) << kNotMeasured;
        QTest::newRow("df gave no listing, space left") << Outcome::Unreadable << qint64(1000) << quint64(1) << kNotMeasured;
        QTest::newRow("not asked") << Outcome::NotAsked << qint64(1000) << quint64(1) << kNotMeasured;
        QTest::newRow("no answer") << Outcome::NoAnswer << qint64(0) << quint64(2500000000) << kNoAnswer;
    }

    void refusals()
    {
        QFETCH(Outcome, outcome);
        QFETCH(qint64, freeMiB);
        QFETCH(quint64, size);
        QFETCH(QString, text);
        QCOMPARE(spaceRefusal(outcome, freeMiB, size), text);
    }

    // The deepest existing folder of the destination's path, itself included, in a
    // temporary folder: no "/Library" involved.
    void measuredFolder_data()
    {
        QTest::addColumn<QStringList>("folders"); // made below the temporary folder
        QTest::addColumn<QString>("destination"); // below the temporary folder
        QTest::addColumn<QString>("measured");    // below the temporary folder; "" for itself

        QTest::newRow("parent exists") << QStringList{"a"} << "a/DOVO300" << "a";
        QTest::newRow("destination exists too: it may be a volume of its own") << QStringList{"a/DOVO300"} << "a/DOVO300" << "a/DOVO300";
        QTest::newRow("the destination's folder above exists") << QStringList{"a/b"} << "a/b/c/DOVO300" << "a/b";
        QTest::newRow("two folders missing") << QStringList{"a"} << "a/b/c/DOVO300" << "a";
        QTest::newRow("all missing") << QStringList() << "a/b/DOVO300" << "";
    }

    void measuredFolder()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, destination);
        QFETCH(QString, measured);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString& folder : folders)
            QVERIFY(QDir(dir.path()).mkpath(folder));
        const QString expected = measured.isEmpty() ? dir.path() : dir.filePath(measured);
        QCOMPARE(::measuredFolder(dir.filePath(destination)), expected);
    }

    void measuredFolderAtTheRoot()
    {
        // A missing folder directly in the root is measured on the root.
        QCOMPARE(::measuredFolder(QStringLiteral("/no-such-folder-for-this-test")), QStringLiteral("/"));
        QCOMPARE(::measuredFolder(QStringLiteral("/no-such-folder-for-this-test/DOVO300")), QStringLiteral("/"));
    }
};

QTEST_GUILESS_MAIN(DestinationSpaceTest)
#include "tst_destinationspace.moc"
