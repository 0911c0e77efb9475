// Values set for this user and never synchronized are saved when the program
// exits, as CoreFoundation saves them; a program that dies saves nothing.
#include "MacOnLinux/Preferences.h"

#include <QProcess>
#include <QtTest>

class StagedPrefsTest : public QObject
{
    Q_OBJECT
private slots:
    // Each row names how the probe ends and whether its staged values should reach disk; only
    // abort expects nothing saved.
    void savedAtExit_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("saved");
        QTest::newRow("return from main") << "return" << true;
        QTest::newRow("exit") << "exit" << true;
        QTest::newRow("abort") << "abort" << false;
    }

    void savedAtExit()
    {
        QFETCH(QString, how);
        QFETCH(bool, saved);
        // A fresh home for each row, so no row sees plists left behind by another.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Keys already in the file stay; the staged removal of a missing key is harmless.
        const std::string probeFile = home.path().toStdString() + "/Library/Preferences/com.quorv.MeridonProbe.plist";
        QVERIFY(maclinux::writePlistKey(probeFile, "Older", maclinux::PrefValue::fromString("stays")));

        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With HOME pointed at the temporary directory, the probe's plists are expected under it,
        // where the checks below read them.
        env.insert("HOME", home.path());
        probe.setProcessEnvironment(env);
        probe.start(STAGEDPREFS_PROBE, {how});
        // A two-minute limit; a false result fails the row instead of hanging the suite.
        QVERIFY2(probe.waitForFinished(120000), qPrintable("waited for the staged-preferences probe (" + how + ")"));

        std::optional<maclinux::PrefValue> flag;
        const std::string flagFile = home.path().toStdString() + "/Library/Preferences/com.quorv.Meridon.plist";
        // The read is expected to succeed even when the key is absent, leaving flag empty; that is
        // the abort case.
        QVERIFY(maclinux::readPlistValue(flagFile, "Preferences.KLBSettings", flag));
        QCOMPARE(bool(flag), saved);
        if (saved) {
            QCOMPARE(int(flag->type), int(maclinux::PrefValue::Type::Integer));
            QCOMPARE(flag->integer, 1LL);
        }
        std::optional<maclinux::PrefValue> other, older;
        QVERIFY(maclinux::readPlistValue(probeFile, "Other", other));
        QVERIFY(maclinux::readPlistValue(probeFile, "Older", older));
        QCOMPARE(bool(other), saved);
        // "Older" was written before the probe ran, so it must be present in every row, abort
        // included.
        QVERIFY(older);
        QCOMPARE(QString::fromStdString(older->text), QString("stays"));
    }
};

QTEST_GUILESS_MAIN(StagedPrefsTest)
#include "tst_stagedprefs.moc"
