// The wizard window and the program bundles, for the edition this test links.
#include "MacOnLinux/Preferences.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <QtTest>

namespace {

struct Expected {
    const char* code;
    const char* installerName;
    const char* title;
    const char* artwork;
    const char* identifier;
};

const Expected kExpected[] = {
    {"KLB", "KLB Installer", "Welcome to the Meridon Ostrel Database Installer", ":/images/KLB_DVD_Artwork.png", "com.quorv.KLBInstaller"},
    {"TRNV", "TRNV Installer", "Welcome to the Meridon Vantis Database Installer", ":/images/TRNV_DVD_Artwork.png", "com.quorv.TRNVInstaller"},
    {"Cadrine", "Cadrine Database Installer", "Welcome to the Meridon Cadrine Database Installer", ":/images/TRNV_DVD_Artwork.png", "com.quorv.CadrineInstaller"},
};

const Expected& expected()
{
    for (const Expected& e : kExpected) {
        if (qstrcmp(e.code, kEdition.code) == 0)
            return e;
    }
    qFatal("unknown edition %s", kEdition.code);
}

QString bundlePath(const char* installerName)
{
    return qEnvironmentVariable("MERIDON_BINARY_DIR") + "/bundles/" + installerName + ".app";
}

} // namespace

class WizardTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Keep the log preference of the real user out of the way.
        qputenv("HOME", m_home.path().toUtf8());
    }

    void cleanup()
    {
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    void windowAndStart()
    {
        TRNV_Installer wizard;
        QCOMPARE(wizard.windowTitle(), QString(expected().title));
        QCOMPARE(wizard.startId(), 1);
        QCOMPARE(wizard.wizardStyle(), QWizard::MacStyle);
        const QPixmap background = wizard.pixmap(QWizard::BackgroundPixmap);
        QCOMPARE(background.size(), QSize(615, 414));
        QVERIFY(QImage(expected().artwork) == background.toImage());

        wizard.SetWindowTitle("Another title");
        QCOMPARE(wizard.windowTitle(), QString("Another title"));
        wizard.SetWindowTitle("");
        QCOMPARE(wizard.windowTitle(), QString(expected().title));
    }

    void images_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("alpha");
        QTest::newRow("KLB artwork") << ":/images/KLB_DVD_Artwork.png" << QSize(615, 414) << false;
        QTest::newRow("TRNV artwork") << ":/images/TRNV_DVD_Artwork.png" << QSize(615, 414) << false;
        QTest::newRow("icon") << ":/images/app_64.png" << QSize(64, 64) << true;
    }

    // Every program holds all three images, byte for byte.
    void images()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QFETCH(bool, alpha);
        const QImage image(path);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.hasAlphaChannel(), alpha);

        QFile resource(path);
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const QByteArray png = resource.readAll();
        QVERIFY(png.startsWith("\x89PNG"));
        for (const Expected& e : kExpected) {
            QFile program(bundlePath(e.installerName) + "/Contents/MacOS/" + e.installerName);
            QVERIFY2(program.open(QIODevice::ReadOnly), qPrintable(program.fileName()));
            QVERIFY2(program.readAll().contains(png), qPrintable(program.fileName() + " lacks " + path));
        }
    }

    void bundle()
    {
        const QString bundle = bundlePath(expected().installerName);
        QVERIFY(QFileInfo(bundle + "/Contents/MacOS/" + expected().installerName).isExecutable());
        QVERIFY(QFileInfo(bundle + "/Contents/Resources/LicenseAgreement.html").size() > 0);
        std::optional<maclinux::PrefValue> id;
        QVERIFY(maclinux::readPlistValue((bundle + "/Contents/Info.plist").toStdString(), "CFBundleIdentifier", id));
        QVERIFY(id);
        QCOMPARE(QString::fromStdString(id->text), QString(expected().identifier));
        QCOMPARE(QString(kEdition.bundleIdentifier), QString(expected().identifier));
    }

    void finishOrCancelEndsWithZero_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("cancel") << false;
        QTest::newRow("finish") << true;
    }

    void finishOrCancelEndsWithZero()
    {
        QFETCH(bool, accept);
        TRNV_Installer wizard;
        wizard.show();
        QTimer::singleShot(0, &wizard, [&] { accept ? wizard.accept() : wizard.reject(); });
        QCOMPARE(QApplication::exec(), 0);
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(WizardTest)
#include "tst_wizard.moc"
