// The wizard window and the program bundles, for the edition this test links,
// and how the edition's program ends (driven_installer.cpp presses its buttons).
#include "MacOnLinux/Preferences.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "tests/support/ExpectedEdition.h"
#include "tests/support/PrivateRoot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <csignal>

using meridontest::ExpectedEdition;

namespace {

// A program started by one that ignores SIGCHLD, which stays ignored across exec.
class StartedIgnoringChildren : public QProcess
{
public:
    explicit StartedIgnoringChildren(bool ignore) : m_ignore(ignore) {}

protected:
    void setupChildProcess() override
    {
        if (m_ignore)
            signal(SIGCHLD, SIG_IGN);
    }

private:
    bool m_ignore;
};

const ExpectedEdition& expected() { return meridontest::expectedEdition(); }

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

    // Every field of the row this program links, against the texts written out in full.
    void editionRow()
    {
        const ExpectedEdition& e = expected();
        QCOMPARE(kEdition.code, e.code);
        QCOMPARE(kEdition.installerName, e.installerName);
        QCOMPARE(kEdition.displayName, e.displayName);
        QCOMPARE(kEdition.windowTitle, e.title);
        QCOMPARE(kEdition.folderName, e.folderName);
        QCOMPARE(kEdition.sourceBesideBundle, e.sourceBesideBundle);
        QCOMPARE(kEdition.sourceOnUsbDisk, e.sourceOnUsbDisk);
        QCOMPARE(kEdition.defaultDestination, e.defaultDestination);
        QCOMPARE(kEdition.preferenceDomain, e.preferenceDomain);
        QCOMPARE(kEdition.preferenceKey, e.preferenceKey);
        QCOMPARE(kEdition.installTimeEstimate, e.installTimeEstimate);
        QStringList suffixes;
        for (const char* const* s = kEdition.dataSuffixes; *s; ++s)
            suffixes << *s;
        QCOMPARE(suffixes.join(' '), QString(e.suffixes));
        QCOMPARE(kEdition.backgroundArtwork, e.artwork);
        QCOMPARE(kEdition.perUserFlagKey, e.perUserFlagKey);
        QCOMPARE(kEdition.copyLogPrefix, e.copyLogPrefix);
        QCOMPARE(kEdition.bundleIdentifier, e.identifier);
        QCOMPARE(kEdition.noSourceFolderText, e.noSourceFolderText);
        QCOMPARE(kEdition.sizeTextDefault, e.sizeTextDefault);
        QCOMPARE(kEdition.sizeTextChosen, e.sizeTextChosen);
        QCOMPARE(kEdition.noDataFilesText, e.noDataFilesText);
        QCOMPARE(kEdition.readyForUseText, e.readyForUseText);
        // The licence page's explanation: two blanks after "below.", the display name in the second sentence.
        const QString explanation = QString::fromUtf8(kEdition.eulaExplanation);
        QVERIFY2(explanation.contains("below.  You"), qPrintable(explanation));
        QVERIFY2(explanation.section("below.  ", 1).contains(e.displayName), qPrintable(explanation));
    }

    // Continue follows the acceptance box, click by click, and the tick
    // survives a trip to the next page and Back.
    void licenceGate()
    {
        TRNV_Installer wizard;
        wizard.resize(800, 560);
        wizard.show();
        QAbstractButton* next = wizard.button(QWizard::NextButton);
        QCOMPARE(wizard.currentId(), int(kEulaPageId));
        auto* box = wizard.currentPage()->findChild<QCheckBox*>();
        QVERIFY(box);
        QCOMPARE(box->text(), QString("I accept the terms in the License Agreement"));
        QVERIFY(!box->isChecked());
        QVERIFY(!next->isEnabled());

        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QVERIFY(next->isEnabled());
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!box->isChecked());
        QVERIFY(!next->isEnabled());
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(next->isEnabled());

        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(wizard.currentId(), int(kSourcePageId));
        QTest::mouseClick(wizard.button(QWizard::BackButton), Qt::LeftButton);
        QCOMPARE(wizard.currentId(), int(kEulaPageId));
        QVERIFY(box->isChecked());
        QVERIFY(next->isEnabled());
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
        for (const ExpectedEdition& e : meridontest::kExpectedEditions) {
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

    void endsThroughItsButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("ignoringChildren");
        QTest::newRow("Cancel on the licence page") << "cancel" << int(QDialog::Rejected) << false;
        QTest::newRow("Done after an install") << "done" << int(QDialog::Accepted) << false;
        // Its tools' exit status must still be seen, so main gives SIGCHLD its
        // default action back. (The private root's shell would not pass the
        // ignored signal on to an install.)
        QTest::newRow("Cancel on the licence page, started with SIGCHLD ignored") << "cancel" << int(QDialog::Rejected) << true;
    }

    // The edition's program, its own main included, ends with status 0
    // whether the user presses Cancel or, after an install, Done. The install
    // writes to fixed system paths, so that run is inside a private root.
    // From its first page on, no other program of the user can reach into it.
    void endsThroughItsButtons()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        QFETCH(bool, ignoringChildren);
        StartedIgnoringChildren program(ignoringChildren);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("MERIDON_DRIVE_TO", button);
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        if (button == "done") {
            meridontest::startInPrivateRoot(program, {}, QStringLiteral(DRIVEN_INSTALLER), {});
        } else {
            program.start(QStringLiteral(DRIVEN_INSTALLER), QStringList());
        }
        QVERIFY2(program.waitForFinished(180000), "waited for the driven installer to end");
        const QString output = QString::fromUtf8(program.readAll());
        if (button == "done" && program.exitCode() == 77)
            QSKIP("needs root in a private root (tests/support/private-root)");
        QVERIFY2(output.contains(QString("finished with result %1").arg(result)), qPrintable(output));
        QVERIFY2(output.contains("driver: closed to other programs\n") && !output.contains("SIGCHLD ignored"),
                 qPrintable(output));
        if (button == "done")
            QVERIFY2(output.contains("result: Database Installed\n"), qPrintable(output));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, qPrintable(output));
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(WizardTest)
#include "tst_wizard.moc"
