// The source page in the real wizard: where it looks for the data files, the
// folder dialog, the texts and amounts it shows, when the wizard may go on,
// and closing the wizard while a scan runs.
//
// Cases that need the program inside a bundle run a copy of this program
// placed in a temporary "<name>.app/Contents/MacOS"; cases that need
// "/Volumes/USB DISK" run in a private root (tests/support/PrivateRoot.h).
// Such a copy is started as a child run with the case's name, and does the
// checks itself.
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/SizeThread.h"
#include "MacSpecific/TRNV/SourcePage.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "tests/support/FolderDialogAnswer.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/UserPresses.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kNoFolderText = QStringLiteral(
    "The DOVO300 database source folder was not found.\nPlease press \"Find data files\" to locate the "
    "\"DOVO300\" database source files folder.");
const QString kDefaultSizeText = QStringLiteral(
    "This Installer will copy or move the Meridon Ostrel Database from the source folders to your hard disk."
    "\n\nThe databases will occupy approximately %1 GB  of additional disk space.");
const QString kChosenSizeText = QStringLiteral(
    "This Installer will copy or move the Meridon Ostrel Database from \"%1\" to your hard disk."
    "\n\nThe databases will occupy approximately %2 GB  of additional disk space.");
const QString kNoDataText = QStringLiteral(
    "No DOVO300 database files were found in %1.\nPlease press \"Find data files\" to locate the "
    "\"DOVO300\" database source files folder.");

// Creates the files "relative/path=size" below root (sparse, so sizes cost nothing).
// A name without "=" is made a plain empty file; "=dir" makes a folder.
bool makeTree(const QString& root, const QStringList& files)
{
    if (!QDir().mkpath(root))
        return false;
    for (const QString& line : files) {
        const QString name = line.section('=', 0, 0);
        const QString size = line.section('=', 1);
        const QString path = root + "/" + name;
        if (size == "dir") {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size.toLongLong()))
            return false;
    }
    return true;
}

// Many small data files, enough that a scan takes a while.
bool makeLargeTree(const QString& root)
{
    for (int folder = 0; folder < 200; ++folder) {
        const QString dir = QString("%1/folder%2").arg(root).arg(folder);
        if (!QDir().mkpath(dir))
            return false;
        for (int file = 0; file < 250; ++file) {
            QFile f(QString("%1/f%2.mrentry").arg(dir).arg(file));
            if (!f.open(QIODevice::WriteOnly))
                return false;
        }
    }
    return true;
}

QStringList resultPaths()
{
    QStringList paths;
    for (const QFileInfo& info : sResultList)
        paths << info.absoluteFilePath();
    paths.sort();
    return paths;
}

SourcePage* sourcePage(QWizard& wizard)
{
    return qobject_cast<SourcePage*>(wizard.page(kSourcePageId));
}

QString shownText(SourcePage* page)
{
    // Without the invisible break points that let long names wrap.
    return page->findChild<QLabel*>()->text().remove(QChar(0x200B));
}

QPushButton* findButton(SourcePage* page)
{
    return page->findChild<QPushButton*>();
}

// Ticks the licence box and goes on to the source page.
void goToSourcePage(QWizard& wizard)
{
    wizard.show();
    wizard.page(kEulaPageId)->findChild<QCheckBox*>()->click();
    wizard.next();
}

bool nextEnabled(QWizard& wizard)
{
    return wizard.button(QWizard::NextButton)->isEnabled();
}

const QString kScanningText = QStringLiteral("Scanning...");

// Waits for the page's scan to report, looking at the page meanwhile as the
// user does: as long as it scans, it says so and Continue stays disabled.
// The result reaches the page through the event loop, so each look before it
// has arrived sees the page scanning, however fast the scan.
void waitForScanWatchingThePage(QWizard& wizard, SourcePage* page)
{
    QDeadlineTimer deadline(60000);
    while (page->isScanning() && !deadline.hasExpired()) {
        QCOMPARE(shownText(page), kScanningText);
        QVERIFY(!nextEnabled(wizard));
        QTest::qWait(10);
    }
    QVERIFY(!page->isScanning());
}

struct ChildRun {
    int exitCode = -1;
    QString output;
};

// Runs program, a copy of this one, for the current case; inside root when given.
ChildRun runChild(const QString& program, const std::optional<meridontest::PrivateRoot>& root = std::nullopt)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(meridontest::kChildRunMarker, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (root)
        meridontest::startInPrivateRoot(child, *root, program, {meridontest::currentCase()});
    else
        child.start(program, {meridontest::currentCase()});
    ChildRun run;
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished();
        run.output = "the child did not end: " + child.readAll();
        return run;
    }
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = QString::fromUtf8(child.readAll());
    // Qt Test ends well also when it finds no such case: make sure the case ran and passed.
    QString passed = QStringLiteral("PASS   : SourcePageTest::")
        + QTest::currentTestFunction() + "(" + QString::fromUtf8(QTest::currentDataTag()) + ")";
    if (run.exitCode == 0 && !run.output.contains(passed)) {
        run.exitCode = -1;
        run.output += "\nthe child did not pass " + passed;
    }
    return run;
}

// Places a copy of this program in "<dir>/KLB Installer.app/Contents/MacOS", with the licence.
QString placeInBundle(const QString& dir)
{
    const QString bundle = dir + "/KLB Installer.app";
    const QString program = bundle + "/Contents/MacOS/KLB Installer";
    QDir().mkpath(bundle + "/Contents/MacOS");
    QDir().mkpath(bundle + "/Contents/Resources");
    if (!QFile::copy(QCoreApplication::applicationFilePath(), program))
        return QString();
    QFile::copy(qEnvironmentVariable("MERIDON_SOURCE_DIR") + "/MacSpecific/TRNV/LicenseAgreement.html",
                bundle + "/Contents/Resources/LicenseAgreement.html");
    return program;
}

const char kUsbDiskFolder[] = "/Volumes/USB DISK/DOVO300";

} // namespace

class SourcePageTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        qputenv("HOME", m_home.path().toUtf8());
        sResultList.clear();
    }

    void cleanup()
    {
        QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    // The folder beside the bundle: scanned from the wizard's construction
    // on, the page saying "Scanning..." meanwhile, and the wizard goes on
    // only once the result is in. A folder without data files (the data on
    // another disk) is no dead end: the page says so, as for a chosen
    // folder, and the user finds the data files. Data files are counted,
    // not weighed: a few bytes are a database.
    void defaultFolderBesideBundle_data()
    {
        QTest::addColumn<QStringList>("files"); // below the folder; empty with isFile: a plain file
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<QString>("amount");    // empty: no data, the user is asked to find them
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<int>("count");
        QTest::newRow("data")
            << QStringList{"a.mrentry=2000000000", "sub/b.mrkindex=500000000", "sub/c.txt=77", ".mrindex=10"}
            << false << "2.50" << quint64(2500000010) << 3;
        QTest::newRow("a database of a few bytes") << QStringList{"README=100", "sub/a.mrentry=7"} << false << "0.00"
                                                   << quint64(7) << 1;
        QTest::newRow("only zero-length data files") << QStringList{"README=100", "a.mrentry=0", "sub/b.mrindex=0"} << false
                                                     << "0.00" << quint64(0) << 2;
        QTest::newRow("only a README") << QStringList{"README=100"} << false << QString() << quint64(0) << 0;
        QTest::newRow("no data files") << QStringList{"notes.txt=100", "X.MRENTRY=100"} << false << QString() << quint64(0) << 0;
        QTest::newRow("empty folder") << QStringList{} << false << QString() << quint64(0) << 0;
        QTest::newRow("plain file of that name") << QStringList{} << true << QString() << quint64(0) << 0;
    }

    void defaultFolderBesideBundle()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, isFile);
        QFETCH(QString, amount);
        QFETCH(quint64, bytes);
        QFETCH(int, count);
        if (!meridontest::isChildRun()) {
            QTemporaryDir tmp;
            // Blanks and non-ASCII on the way to the bundle and its folder.
            const QString apps = tmp.path() + "/Apps f\u00fcr \u00e9t\u00e9";
            const QString program = placeInBundle(apps);
            QVERIFY(!program.isEmpty());
            if (isFile)
                QVERIFY(makeTree(apps, {"DOVO300=5"}));
            else
                QVERIFY(makeTree(apps + "/DOVO300", files));
            const ChildRun run = runChild(program);
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            return;
        }

        const QString folder = QCoreApplication::applicationDirPath() + "/../../../DOVO300";
        TRNV_Installer wizard;
        SourcePage* page = sourcePage(wizard);
        // The scan started with the wizard, before it is shown.
        QVERIFY(page->isScanning());
        SizeThread* thread = page->findChild<SizeThread*>();
        QVERIFY(thread);
        QVERIFY(thread->isRunning() || thread->isFinished());
        QVERIFY(findButton(page)->isHidden());
        QCOMPARE(shownText(page), kScanningText);

        // The licence text comes from the bundle, whose path has blanks and non-ASCII characters.
        QVERIFY(wizard.page(kEulaPageId)->findChild<QTextBrowser*>()->toPlainText().size() > 100);

        // Until the result is in, the page says that it scans and does not
        // let the wizard go on.
        goToSourcePage(wizard);
        QCOMPARE(wizard.currentId(), int(kSourcePageId));
        QVERIFY(page->isScanning());
        QVERIFY(!page->isComplete());
        waitForScanWatchingThePage(wizard, page);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!page->findChild<SizeThread*>()); // disposed of
        QCOMPARE(page->dbSize, bytes);
        QCOMPARE(sResultList.size(), count);
        if (amount.isEmpty()) {
            findTheDataFilesInstead(wizard, page);
            return;
        }
        QCOMPARE(shownText(page), kDefaultSizeText.arg(amount));
        for (const QFileInfo& info : sResultList)
            QVERIFY2(info.absoluteFilePath().startsWith(QFileInfo(folder).absoluteFilePath() + "/"),
                     qPrintable(info.absoluteFilePath()));
        QVERIFY(page->isComplete());
        QVERIFY(nextEnabled(wizard));
        QCOMPARE(wizard.button(QWizard::NextButton)->text(), QString("Continue"));
        QVERIFY(findButton(page)->isHidden());

        // Back and on again: no new scan, nothing changes.
        wizard.back();
        wizard.next();
        QVERIFY(!page->isScanning());
        QCOMPARE(shownText(page), kDefaultSizeText.arg(amount));
        QVERIFY(nextEnabled(wizard));
    }

    // "/Volumes/USB DISK/DOVO300" is taken when there is no folder beside the
    // bundle, and only then.
    void defaultFolderOnUsbDisk_data()
    {
        QTest::addColumn<bool>("besideBundle");
        QTest::newRow("only on the USB disk") << false;
        QTest::newRow("beside the bundle too") << true;
    }

    void defaultFolderOnUsbDisk()
    {
        QFETCH(bool, besideBundle);
        if (!meridontest::isChildRun()) {
            QTemporaryDir tmp;
            QString program = QCoreApplication::applicationFilePath();
            if (besideBundle) {
                program = placeInBundle(tmp.path());
                QVERIFY(!program.isEmpty());
                QVERIFY(makeTree(tmp.path() + "/DOVO300", {"beside.mrentry=3000000"}));
            }
            const ChildRun run = runChild(program, meridontest::PrivateRoot{{"/Volumes/USB DISK"}, {}, {}});
            if (run.exitCode == 77)
                QSKIP(qPrintable("no private mount namespace here: " + run.output.trimmed()));
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            QVERIFY(!QFileInfo::exists("/Volumes/USB DISK/DOVO300"));
            return;
        }

        QVERIFY(makeTree(kUsbDiskFolder, {"usb.mrentry=1000000000", "deep/er/usb.mrkentry=250000000"}));
        TRNV_Installer wizard;
        SourcePage* page = sourcePage(wizard);
        QVERIFY(page->isScanning());
        goToSourcePage(wizard);
        waitForScanWatchingThePage(wizard, page);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(page->isComplete());
        QVERIFY(findButton(page)->isHidden());
        if (besideBundle) {
            QCOMPARE(shownText(page), kDefaultSizeText.arg("0.00"));
            QCOMPARE(page->dbSize, quint64(3000000));
            QCOMPARE(sResultList.size(), 1);
            QCOMPARE(sResultList.first().fileName(), QString("beside.mrentry"));
        } else {
            QCOMPARE(shownText(page), kDefaultSizeText.arg("1.25"));
            QCOMPARE(page->dbSize, quint64(1250000000));
            QCOMPARE(resultPaths(), (QStringList{"/Volumes/USB DISK/DOVO300/deep/er/usb.mrkentry",
                                                 "/Volumes/USB DISK/DOVO300/usb.mrentry"}));
        }
    }

    // A bundle kept in a folder whose name is not UTF-8 ("B\xe9"): the folder
    // beside it cannot be named through Qt without turning into another,
    // perhaps a look-alike's ("B\xef\xbf\xbd", U+FFFD in UTF-8). The page
    // refuses it, naming it, scans nothing and lets the user choose; neither
    // folder is touched. The licence shown is the bundle's own. The lowest
    // byte that is not ASCII, alone, is no UTF-8 either.
    void bundleInFolderNotInUtf8_data()
    {
        QTest::addColumn<QByteArray>("oddByte");
        QTest::addColumn<QString>("shownByte");
        QTest::addColumn<bool>("lookAlike");
        QTest::newRow("0xE9 alone") << QByteArray("\xe9") << "\\xE9" << false;
        QTest::newRow("0xE9 beside a look-alike") << QByteArray("\xe9") << "\\xE9" << true;
        QTest::newRow("lone 0x80 alone") << QByteArray("\x80") << "\\x80" << false;
        QTest::newRow("lone 0x80 beside a look-alike") << QByteArray("\x80") << "\\x80" << true;
    }

    void bundleInFolderNotInUtf8()
    {
        QFETCH(QByteArray, oddByte);
        QFETCH(QString, shownByte);
        QFETCH(bool, lookAlike);
        if (!meridontest::isChildRun()) {
            QTemporaryDir tmp;
            const QByteArray base = QFile::encodeName(tmp.path());
            const QByteArray folder = base + "/B" + oddByte;
            const QByteArray lookAlikeFolder = base + "/B\xef\xbf\xbd";
            // Placed under a plain name, then renamed: a Qt path cannot name the folder.
            const QString program = placeInBundle(tmp.path() + "/plain");
            QVERIFY(!program.isEmpty());
            QVERIFY(makeTree(tmp.path() + "/plain/DOVO300", {"real.mrentry=100"}));
            QCOMPARE(rename(QFile::encodeName(tmp.path() + "/plain").constData(), folder.constData()), 0);
            if (lookAlike) {
                QVERIFY(makeTree(QFile::decodeName(lookAlikeFolder) + "/DOVO300", {"other.mrentry=2000000000"}));
                const QString otherLicence = QFile::decodeName(lookAlikeFolder) + "/KLB Installer.app/Contents/Resources/LicenseAgreement.html";
                QVERIFY(QDir().mkpath(QFileInfo(otherLicence).path()));
                QFile other(otherLicence);
                QVERIFY(other.open(QIODevice::WriteOnly));
                other.write("<p>Another licence</p>");
            }
            // Started through a link of a plain name; the program finds its bundle by its real path.
            const QByteArray starter = base + "/start";
            QCOMPARE(symlink((folder + "/KLB Installer.app/Contents/MacOS/KLB Installer").constData(), starter.constData()), 0);
            qputenv("SOURCEPAGE_TEST_BASE", base);
            const ChildRun run = runChild(QFile::decodeName(starter));
            qunsetenv("SOURCEPAGE_TEST_BASE");
            struct stat st;
            const bool realKept = stat((folder + "/DOVO300/real.mrentry").constData(), &st) == 0 && st.st_size == 100;
            // Back under a name the temporary folder can remove.
            QCOMPARE(rename(folder.constData(), QFile::encodeName(tmp.path() + "/plain").constData()), 0);
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            QVERIFY(realKept);
            if (lookAlike)
                QVERIFY(QFileInfo(QFile::decodeName(lookAlikeFolder + "/DOVO300/other.mrentry")).isFile());
            return;
        }

        const QString folder = qEnvironmentVariable("SOURCEPAGE_TEST_BASE") + "/B" + shownByte + "/KLB Installer.app/../DOVO300";
        TRNV_Installer wizard;
        const QString licence = wizard.page(kEulaPageId)->findChild<QTextBrowser*>()->toPlainText();
        QVERIFY2(licence.startsWith("Meridon Database License Agreement"), qPrintable(licence));
        SourcePage* page = sourcePage(wizard);
        goToSourcePage(wizard);
        QVERIFY(!page->isScanning());
        QCOMPARE(shownText(page), "The DOVO300 database source folder \"" + folder
                     + "\" cannot be used: its path is not in UTF-8.\nPlease press \"Find data files\" to locate the "
                       "\"DOVO300\" database source files folder.");
        QVERIFY(!findButton(page)->isHidden());
        QVERIFY(!page->isComplete());
        QVERIFY(!nextEnabled(wizard));
        QVERIFY(sResultList.isEmpty());
        QCOMPARE(page->dbSize, quint64(0));
    }

    // From here on the program runs outside any bundle, on a machine without the USB disk.
    void noDefaultFolder()
    {
        skipWhenUsbDiskPresent();
        TRNV_Installer wizard;
        SourcePage* page = sourcePage(wizard);
        QVERIFY(!page->isScanning());
        QVERIFY(!page->findChild<SizeThread*>());
        QCOMPARE(shownText(page), kNoFolderText);
        QVERIFY(!findButton(page)->isHidden());
        QCOMPARE(findButton(page)->text(), QString("Find data files.."));
        QVERIFY(findButton(page)->isEnabled());
        QCOMPARE(page->title(), QString("Welcome to the Meridon Ostrel Database Installer"));
        QCOMPARE(page->nextId(), int(kPickDestPageId));
        QVERIFY(!page->isComplete());

        goToSourcePage(wizard);
        QCOMPARE(wizard.currentId(), int(kSourcePageId));
        QVERIFY(!nextEnabled(wizard));
        QCOMPARE(page->dbSize, quint64(0));
        QVERIFY(sResultList.isEmpty());
    }

    void chosenFolder_data()
    {
        QTest::addColumn<QString>("name");      // the chosen folder's name
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("amount");    // empty: no data
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<int>("count");
        QTest::newRow("with data") << "DOVO300"
            << QStringList{"a.mrentry=1500000000", "sub/b.mrkindex=500000000", "sub/c.txt=99"}
            << "2.00" << quint64(2000000000) << 2;
        QTest::newRow("without data") << "DOVO300" << QStringList{"c.txt=100", "X.MRENTRY=100", "a.b.mrentry=5"}
                                      << QString() << quint64(0) << 0;
        QTest::newRow("empty folder") << "Empty" << QStringList{} << QString() << quint64(0) << 0;
        // Counted, not weighed, as in the default folder.
        QTest::newRow("only zero-length data files") << "Zero" << QStringList{"a.mrentry=0", "s/b.mrindex=0"}
                                                     << "0.00" << quint64(0) << 2;
        QTest::newRow("999,999 bytes") << "D" << QStringList{"a.mrentry=999999"} << "0.00" << quint64(999999) << 1;
        QTest::newRow("100,000,000 bytes") << "D" << QStringList{"a.mrentry=100000000"} << "0.10" << quint64(100000000) << 1;
        QTest::newRow("1,000,000,000 bytes") << "D" << QStringList{"a.mrentry=1000000000"} << "1.00" << quint64(1000000000) << 1;
        QTest::newRow("a thousand GB") << "D" << QStringList{"a.mrentry=600000000000", "b.mrindex=634567890123"}
                                       << "1234.57" << quint64(1234567890123) << 2;
        QTest::newRow("name with markers") << "Data %1 %2" << QStringList{"a.mrentry=1000000000"}
                                           << "1.00" << quint64(1000000000) << 1;
        QTest::newRow("non-ASCII name") << "D\u00e4ten \u65e5\u672c" << QStringList{"x.mrin=5", "y.mrkentry=20000000"}
                                        << "0.02" << quint64(20000000) << 1;
    }

    // The user picks a folder: "Scanning...", one scan at a time, then the
    // size or the no-data text. A thousand GB and more, in any locale, has no grouping.
    void chosenFolder()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        QFETCH(QString, amount);
        QFETCH(quint64, bytes);
        QFETCH(int, count);
        skipWhenUsbDiskPresent();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QTemporaryDir tmp;
        const QString folder = tmp.path() + "/Volumes/Data/" + name;
        QVERIFY(makeTree(folder, files));

        TRNV_Installer wizard;
        SourcePage* page = sourcePage(wizard);
        goToSourcePage(wizard);
        {
            meridontest::FolderDialogAnswerer answer(folder);
            findButton(page)->click();
            QVERIFY(answer.seen);
            QCOMPARE(answer.title, QString("Select Database directory"));
            QCOMPARE(answer.startFolder, m_home.path());
        }
        QCOMPARE(shownText(page), kScanningText);
        QVERIFY(page->isScanning());
        QVERIFY(!page->isComplete());
        QVERIFY(!nextEnabled(wizard));
        // One scan at a time: no second dialog while this one runs.
        QVERIFY(!findButton(page)->isEnabled());
        {
            meridontest::FolderDialogAnswerer answer{QString()};
            QMetaObject::invokeMethod(page, "chooseSource");
            QVERIFY(!answer.seen);
        }

        QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan to report", 60000);
        QVERIFY(!page->findChild<SizeThread*>());
        QCOMPARE(page->dbSize, bytes);
        QCOMPARE(sResultList.size(), count);
        if (amount.isEmpty()) {
            QCOMPARE(shownText(page), kNoDataText.arg(name));
            QVERIFY(!findButton(page)->isHidden());
            QVERIFY(findButton(page)->isEnabled());
            QVERIFY(!page->isComplete());
            QVERIFY(!nextEnabled(wizard));
        } else {
            // The folder's name is shown as it is, markers in it included.
            QString expected = kChosenSizeText;
            expected.replace(expected.indexOf("%2"), 2, amount);
            expected.replace(expected.indexOf("%1"), 2, name);
            QCOMPARE(shownText(page), expected);
            QVERIFY(findButton(page)->isHidden());
            QVERIFY(!findButton(page)->isDefault());
            QVERIFY(page->isComplete());
            QVERIFY(nextEnabled(wizard));
            QCOMPARE(wizard.button(QWizard::NextButton)->text(), QString("Continue"));
        }
        QLocale::setDefault(QLocale::c());
    }

    // A cancelled dialog changes nothing, whether nothing was found yet or a
    // folder without data was chosen before.
    void cancelledDialog()
    {
        skipWhenUsbDiskPresent();
        QTemporaryDir tmp;
        QVERIFY(makeTree(tmp.path() + "/Nothing", {"readme.txt=10"}));
        TRNV_Installer wizard;
        SourcePage* page = sourcePage(wizard);
        goToSourcePage(wizard);

        for (int round = 0; round < 2; ++round) {
            const QString before = shownText(page);
            {
                meridontest::FolderDialogAnswerer answer{QString()};
                findButton(page)->click();
                QVERIFY(answer.seen);
            }
            QCOMPARE(shownText(page), before);
            QVERIFY(!page->isScanning());
            QVERIFY(!findButton(page)->isHidden());
            QVERIFY(findButton(page)->isEnabled());
            QVERIFY(!page->isComplete());
            QVERIFY(!nextEnabled(wizard));

            meridontest::FolderDialogAnswerer answer(tmp.path() + "/Nothing");
            findButton(page)->click();
            QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan to report", 60000);
            QCOMPARE(shownText(page), kNoDataText.arg("Nothing"));
        }
    }

    // Once "Find data files.." has found a folder with data, Return
    // continues to the destination page wherever the focus was left (the
    // button that had it is gone), as Return does on the other pages. The
    // button, reached with Tab, answers Space.
    void returnContinuesAfterFindDataFiles_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("clicked") << false;
        QTest::newRow("reached with Tab, pressed with Space") << true;
    }

    void returnContinuesAfterFindDataFiles()
    {
        QFETCH(bool, byKeyboard);
        skipWhenUsbDiskPresent();
        QTemporaryDir tmp;
        QVERIFY(makeTree(tmp.path() + "/DOVO300", {"a.mrentry=1000"}));
        TRNV_Installer wizard;
        SourcePage* page = sourcePage(wizard);
        goToSourcePage(wizard);
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        QPushButton* find = findButton(page);
        {
            meridontest::FolderDialogAnswerer answer(tmp.path() + "/DOVO300");
            meridontest::pressButton(find, byKeyboard);
            QVERIFY(answer.seen);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan to report", 60000);
        QVERIFY(nextEnabled(wizard));
        QVERIFY(find->isHidden());
        QVERIFY(meridontest::activeAgain(wizard));

        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key_Return);
        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
    }

    // What the install takes is what the last scan found: files of a folder
    // the user gave up on are not carried along.
    void newScanReplacesEarlierFiles()
    {
        skipWhenUsbDiskPresent();
        QTemporaryDir tmp;
        QVERIFY(makeTree(tmp.path() + "/First", {"a.mrentry=0", "b.mrindex=0"}));
        QVERIFY(makeTree(tmp.path() + "/Second", {"c.mrentry=10", "d.mrkentry=20"}));
        TRNV_Installer wizard;
        SourcePage* page = sourcePage(wizard);
        goToSourcePage(wizard);

        for (const QString& name : QStringList{"First", "Second"}) {
            meridontest::FolderDialogAnswerer answer(tmp.path() + "/" + name);
            findButton(page)->click();
            QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan to report", 60000);
        }
        QCOMPARE(resultPaths(), (QStringList{tmp.path() + "/Second/c.mrentry", tmp.path() + "/Second/d.mrkentry"}));
        QCOMPARE(page->dbSize, quint64(30));
        QVERIFY(nextEnabled(wizard));
    }

    // A folder the scan could not read in full (here a sub-folder whose name
    // is not UTF-8, which no Qt path can carry): the page names what it
    // missed, as plain text, takes none of the folder's files and stays
    // incomplete; another folder can be chosen.
    void partlyUnreadableFolderRefused_data()
    {
        QTest::addColumn<QByteArray>("oddByte");
        QTest::addColumn<QString>("shownByte");
        QTest::newRow("0xFF") << QByteArray("\xff") << "\\xFF";
        QTest::newRow("lone 0x80") << QByteArray("\x80") << "\\x80";
    }

    void partlyUnreadableFolderRefused()
    {
        QFETCH(QByteArray, oddByte);
        QFETCH(QString, shownByte);
        skipWhenUsbDiskPresent();
        QTemporaryDir tmp;
        const QString folder = tmp.path() + "/<i>Data &amp;";
        QVERIFY(makeTree(folder, {"a.mrentry=1000000000"}));
        const QByteArray odd = QFile::encodeName(folder) + "/d" + oddByte;
        QCOMPARE(mkdir(odd.constData(), 0755), 0); // empty, so that it goes with rmdir
        QVERIFY(makeTree(tmp.path() + "/Good", {"g.mrentry=5"}));
        TRNV_Installer wizard;
        SourcePage* page = sourcePage(wizard);
        goToSourcePage(wizard);
        {
            meridontest::FolderDialogAnswerer answer(folder);
            findButton(page)->click();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan to report", 60000);
        // A heading, what was missed in a box in which it scrolls, and below
        // it the instruction.
        QCOMPARE(shownText(page), "Parts of \"<i>Data &amp;\" could not be read, so not every data file would be installed:");
        QCOMPARE(page->findChild<QLabel*>()->textFormat(), Qt::PlainText);
        auto* box = page->findChild<QPlainTextEdit*>();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(box->isReadOnly());
        QCOMPARE(box->toPlainText(), folder + "/d" + shownByte + " (name not in UTF-8)");
        QLabel* instruction = page->findChildren<QLabel*>().value(1);
        QVERIFY(instruction);
        QVERIFY(instruction->isVisible());
        QCOMPARE(instruction->text(), "Please press \"Find data files\" to locate another \"DOVO300\" database source files folder.");
        QCOMPARE(instruction->textFormat(), Qt::PlainText);
        QVERIFY(sResultList.isEmpty());
        QCOMPARE(page->dbSize, quint64(0));
        QVERIFY(!page->isComplete());
        QVERIFY(!nextEnabled(wizard));
        QVERIFY(!findButton(page)->isHidden());
        QVERIFY(findButton(page)->isEnabled());

        meridontest::FolderDialogAnswerer answer(tmp.path() + "/Good");
        findButton(page)->click();
        QVERIFY(box->isHidden());
        QVERIFY(instruction->isHidden());
        QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan to report", 60000);
        QCOMPARE(resultPaths(), QStringList{tmp.path() + "/Good/g.mrentry"});
        QVERIFY(nextEnabled(wizard));
        QVERIFY(box->isHidden());
        rmdir(odd.constData());
    }

    // Linked data, which the scan does not follow, is named in the same
    // report as what could not be read, with the reason; nothing of the
    // folder is taken. A link that leads to no data file or folder (notes)
    // changes nothing.
    void linkedDataNamed_data()
    {
        QTest::addColumn<QStringList>("links");    // "name=target", the target below the temporary folder
        QTest::addColumn<QString>("heading");      // empty: the folder is accepted
        QTest::addColumn<QStringList>("entries");
        const QString links = QStringLiteral("Parts of \"DOVO300\" are links, which are not followed, so not every data file would be installed:");
        QTest::newRow("data folder that is a link")
            << QStringList{"index=Other/index"} << links << QStringList{"index (a link to a folder, which is not followed)"};
        QTest::newRow("data file that is a link")
            << QStringList{"sub/c.mrindex=Other/index/c.mrindex"} << links
            << QStringList{"sub/c.mrindex (a link, which is not followed)"};
        QTest::newRow("both, and a part that cannot be read")
            << QStringList{"index=Other/index", "sub/c.mrindex=Other/index/c.mrindex", "d\\xFF=not UTF-8"}
            << QStringLiteral("Parts of \"DOVO300\" could not be read or are links, which are not followed, so not every data file would be installed:")
            << QStringList{"d\\xFF (name not in UTF-8)", "index (a link to a folder, which is not followed)",
                           "sub/c.mrindex (a link, which is not followed)"};
        QTest::newRow("link to notes") << QStringList{"README=Other/README"} << QString() << QStringList();
    }

    void linkedDataNamed()
    {
        QFETCH(QStringList, links);
        QFETCH(QString, heading);
        QFETCH(QStringList, entries);
        skipWhenUsbDiskPresent();
        QTemporaryDir tmp;
        const QString folder = tmp.path() + "/DOVO300";
        QVERIFY(makeTree(folder, {"a.mrentry=1000", "sub/b.mrindex=2000"}));
        QVERIFY(makeTree(tmp.path() + "/Other", {"index/c.mrindex=3000", "README=10"}));
        for (const QString& link : links) {
            const QString name = link.section('=', 0, 0);
            const QString target = link.section('=', 1);
            if (target == "not UTF-8") {
                const QByteArray odd = QFile::encodeName(folder) + "/d\xff";
                QCOMPARE(mkdir(odd.constData(), 0755), 0);
                continue;
            }
            QVERIFY(QFile::link(tmp.path() + "/" + target, folder + "/" + name));
        }
        TRNV_Installer wizard;
        SourcePage* page = sourcePage(wizard);
        goToSourcePage(wizard);
        {
            meridontest::FolderDialogAnswerer answer(folder);
            findButton(page)->click();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan to report", 60000);
        auto* box = page->findChild<QPlainTextEdit*>();
        QVERIFY(box);
        if (heading.isEmpty()) {
            QCOMPARE(resultPaths(), (QStringList{folder + "/a.mrentry", folder + "/sub/b.mrindex"}));
            QVERIFY(box->isHidden());
            QVERIFY(nextEnabled(wizard));
        } else {
            QCOMPARE(shownText(page), heading);
            QStringList lines;
            for (const QString& entry : entries)
                lines << folder + "/" + entry;
            QCOMPARE(box->toPlainText(), lines.join('\n'));
            QVERIFY(box->isVisible());
            QVERIFY(sResultList.isEmpty());
            QVERIFY(!page->isComplete());
            QVERIFY(!nextEnabled(wizard));
            QVERIFY(!findButton(page)->isHidden());
        }
        rmdir((QFile::encodeName(folder) + "/d\xff").constData());
    }

    // Closing the wizard while a chosen folder is scanned: the scan is
    // stopped and its thread gone before the page is.
    void closedDuringChosenScan()
    {
        skipWhenUsbDiskPresent();
        QTemporaryDir tmp;
        QVERIFY(makeLargeTree(tmp.path() + "/Large"));
        auto* wizard = new TRNV_Installer;
        SourcePage* page = sourcePage(*wizard);
        goToSourcePage(*wizard);
        {
            meridontest::FolderDialogAnswerer answer(tmp.path() + "/Large");
            findButton(page)->click();
        }
        QVERIFY(page->isScanning());
        QPointer<SizeThread> thread = page->findChild<SizeThread*>();
        QVERIFY(thread);
        wizard->close();
        delete wizard;
        QVERIFY(thread.isNull());
    }

    // The same for the default folder's scan, with the wizard on main's
    // stack and closed at once, as a user who cancels right away.
    void closedDuringDefaultScan()
    {
        if (!meridontest::isChildRun()) {
            QTemporaryDir tmp;
            const QString program = placeInBundle(tmp.path());
            QVERIFY(!program.isEmpty());
            QVERIFY(makeLargeTree(tmp.path() + "/DOVO300"));
            const ChildRun run = runChild(program);
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            return;
        }
        QPointer<SizeThread> thread;
        {
            TRNV_Installer wizard;
            thread = sourcePage(wizard)->findChild<SizeThread*>();
            QVERIFY(thread);
            wizard.show();
            QTimer::singleShot(0, &wizard, [&] { wizard.reject(); });
            QCOMPARE(QApplication::exec(), 0);
        }
        QVERIFY(thread.isNull());
    }

private:
    // The default folder held no data files: the page says so, naming it,
    // and does not let the wizard go on, also after Back and Next, until
    // "Find data files.." has found a folder with data files.
    void findTheDataFilesInstead(QWizard& wizard, SourcePage* page)
    {
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(shownText(page), kNoDataText.arg("DOVO300"));
            QVERIFY(!findButton(page)->isHidden());
            QVERIFY(findButton(page)->isEnabled());
            QCOMPARE(findButton(page)->text(), QString("Find data files.."));
            QVERIFY(!page->isComplete());
            QVERIFY(!nextEnabled(wizard));
            wizard.back();
            wizard.next();
            QVERIFY(!page->isScanning());
        }

        QTemporaryDir tmp;
        QVERIFY(makeTree(tmp.path() + "/Elsewhere", {"e.mrentry=1500000000"}));
        {
            meridontest::FolderDialogAnswerer answer(tmp.path() + "/Elsewhere");
            findButton(page)->click();
            QVERIFY(answer.seen);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan of the chosen folder", 60000);
        QCOMPARE(shownText(page), kChosenSizeText.arg("Elsewhere", "1.50"));
        QCOMPARE(resultPaths(), QStringList{tmp.path() + "/Elsewhere/e.mrentry"});
        QCOMPARE(page->dbSize, quint64(1500000000));
        QVERIFY(findButton(page)->isHidden());
        QVERIFY(page->isComplete());
        QVERIFY(nextEnabled(wizard));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
    }

    void skipWhenUsbDiskPresent()
    {
        if (QFileInfo::exists(kUsbDiskFolder))
            QSKIP("this machine has a \"/Volumes/USB DISK/DOVO300\"; the case needs none");
    }

    QTemporaryDir m_home;
};

QTEST_MAIN(SourcePageTest)
#include "tst_sourcepage.moc"
