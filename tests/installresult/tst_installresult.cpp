// The texts the conclusion page shows for a failed install, by result code.
// Plain function calls: no wizard, no root.
#include "MacSpecific/TRNV/InstallResult.h"

#include <QtTest>

#include <climits>

class InstallResultTest : public QObject
{
    Q_OBJECT
private slots:
    void failureTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        // Authorization Services' codes have their own sentences; a message is ignored.
        QTest::newRow("cancelled") << -60006 << "ignored" << "Cancel was pressed.";
        QTest::newRow("denied") << -60005 << "" << "The username entered does not have admin privileges.";
        // The install's own failure shows its text byte for byte, line breaks and all.
        QTest::newRow("described") << -100 << "Error message is:\nno room\n" << "Error message is:\nno room\n";
        QTest::newRow("described, percent signs kept") << -100 << "KLB Installer 100% %1 failed" << "KLB Installer 100% %1 failed";
        QTest::newRow("described, empty") << -100 << "" << "";
        // Neighbours of the named codes are other errors.
        QTest::newRow("next to cancelled") << -60007 << "" << "A MacOS error occured (-60007)";
        QTest::newRow("next to the failure") << -101 << "text" << "A MacOS error occured (-101)";
        QTest::newRow("other positive") << 17 << "" << "A MacOS error occured (17)";
        QTest::newRow("lowest") << INT_MIN << "" << "A MacOS error occured (-2147483648)";
        QTest::newRow("highest") << INT_MAX << "" << "A MacOS error occured (2147483647)";
    }

    void failureTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(installFailureText(code, message), text);
    }
};

QTEST_GUILESS_MAIN(InstallResultTest)
#include "tst_installresult.moc"
