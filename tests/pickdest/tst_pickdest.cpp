// The destination page in the real wizard: the proposed and the chosen
// folder, and the decision between moving and copying. Cases that need
// separate volumes, or fixed paths such as "/Volumes/USB DISK", run again
// inside a private copy of the root file system, with two tmpfs volumes:
// "/Volumes/USB DISK" (the source) and a 4 MiB "/Volumes/Dest".
#include "MacSpecific/TRNV/PickDestPage.h"
#include "MacSpecific/TRNV/SourcePage.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "ZKComputeControl/DfProcess.h"
#include "tests/support/FolderDialogAnswer.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/UserPresses.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

namespace {

const QString kUsbDisk = QStringLiteral("/Volumes/USB DISK");
const QString kSourceFolder = QStringLiteral("/Volumes/USB DISK/DOVO300");
const QString kDest = QStringLiteral("/Volumes/Dest");
const QString kDefault = QStringLiteral("/Library/Application Support/Quorvane/DOVO300");

// The source disk and a small destination disk.
meridontest::PrivateRoot withVolumes()
{
    return {{kUsbDisk, kDest + ":4m"}, {}, {}};
}

QString storedIn(const QString& path)
{
    return QStringLiteral("The database will be stored in\n\n%1\n\nClick \"Continue\" to install here, or \"Choose\" to select another location.").arg(path);
}

const QString kMoveText = QStringLiteral("The files will be moved to the selected location.");
const QString kNoDataText = QStringLiteral("No database data files were found in the source folder, so there is nothing to install.");

const QString kNotMeasuredText = QStringLiteral("The free space of the selected disk could not be determined. Please select another location.");
const QString kNoAnswerText = QStringLiteral("The selected disk did not answer when asked for its free space. Please select another location.");

QString refusal(const QString& amount)
{
    return QStringLiteral("The selected disk does not have enough free space to store the database (%1 additional needed). Please select another location.").arg(amount);
}

void runCommand(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    QVERIFY2(p.waitForFinished(30000), qPrintable(program));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             qPrintable(program + ": " + QString::fromLocal8Bit(p.readAllStandardError())));
}

} // namespace

class PickDestTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_bin;  // the stand-in df
    QTemporaryDir m_home;
    QString m_systemDf;
    QByteArray m_path;

    // A df first on PATH that records its arguments and then runs the
    // system's df, or fails as a df that cannot measure the folder.
    void placeDf(bool failing)
    {
        const QString script = failing
            ? QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/calls\"\necho \"df: cannot measure\" >&2\nexit 1\n")
            : QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/calls\"\nexec '%1' \"$@\"\n").arg(m_systemDf);
        QFile df(m_bin.filePath("df"));
        QVERIFY(df.open(QIODevice::WriteOnly | QIODevice::Truncate));
        df.write(script.toUtf8());
        df.close();
        QVERIFY(df.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile::remove(m_bin.filePath("calls"));
    }

    // The argument lists df was run with, one "-k path" text per run.
    QStringList dfRuns()
    {
        QFile calls(m_bin.filePath("calls"));
        if (!calls.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines = QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
        QStringList runs;
        for (int i = 0; i + 1 < lines.size(); i += 2)
            runs << lines[i] + ' ' + lines[i + 1];
        return runs;
    }

    // The default source folder with data files of the given sizes (sparse).
    static void makeSource(const QList<qint64>& sizes)
    {
        QVERIFY(QDir().mkpath(kSourceFolder));
        for (int i = 0; i < sizes.size(); ++i) {
            QFile f(kSourceFolder + QString("/part%1.mrentry").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(sizes[i]));
        }
    }

    // Shows the wizard and goes from the licence over the source page,
    // once its scan has reported, to the destination page.
    static void goToDestination(TRNV_Installer& wizard)
    {
        wizard.resize(800, 600);
        wizard.show();
        auto* accept = wizard.page(kEulaPageId)->findChild<QCheckBox*>();
        QVERIFY(accept);
        accept->click();
        wizard.next();
        QCOMPARE(wizard.currentId(), int(kSourcePageId));
        auto* source = qobject_cast<SourcePage*>(wizard.page(kSourcePageId));
        QVERIFY(source);
        QTRY_VERIFY2_WITH_TIMEOUT(!source->isScanning(), "waited for the scan to report", 60000);
        wizard.next();
        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
    }

    static QPushButton* chooseButton(TRNV_Installer& wizard)
    {
        return wizard.page(kPickDestPageId)->findChild<QPushButton*>();
    }

    static QPushButton* nextButton(TRNV_Installer& wizard)
    {
        return qobject_cast<QPushButton*>(wizard.button(QWizard::NextButton));
    }

    // Chooses folder through the page's button and the folder dialog.
    static void choose(TRNV_Installer& wizard, const QString& folder)
    {
        meridontest::FolderDialogAnswerer seen(folder);
        QTest::mouseClick(chooseButton(wizard), Qt::LeftButton);
        QVERIFY(seen.seen);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bin.isValid());
        m_systemDf = QStandardPaths::findExecutable("df");
        QVERIFY(!m_systemDf.isEmpty());
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_bin.path()) + ":" + m_path);
        // Keep the real user's log preference and folders out of the way.
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }

    void init()
    {
        sCopyFiles = false;
        placeDf(false);
    }

    void cleanup()
    {
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    void cleanupTestCase() { qputenv("PATH", m_path); }

    // Each showing proposes the default destination.
    void shownWithTheDefault()
    {
        TRNV_Installer wizard;
        auto* page = wizard.page(kPickDestPageId);
        QVERIFY(qobject_cast<PickDestPage*>(page));
        QCOMPARE(page->nextId(), int(kConclusionPageId));
        QCOMPARE(wizard.field("path").toString(), QString());
        QVERIFY(!page->isComplete());

        goToDestination(wizard);
        QCOMPARE(page->title(), QString("Select Database location"));
        QCOMPARE(wizard.field("path").toString(), kDefault);
        QCOMPARE(page->subTitle(), storedIn(kDefault));
        QVERIFY(page->isComplete());
        QVERIFY(nextButton(wizard)->isEnabled());

        // The button is the page's one visible widget; the field's carrier stays hidden.
        QCOMPARE(chooseButton(wizard)->text(), QString("Choose..."));
        QVERIFY(chooseButton(wizard)->isVisible());
        QVERIFY(!chooseButton(wizard)->isDefault());
        auto* edit = page->findChild<QLineEdit*>();
        QVERIFY(edit);
        QVERIFY(!edit->isVisible());
        QCOMPARE(edit->text(), kDefault);
        QCOMPARE(page->layout()->count(), 3);
        QCOMPARE(page->layout()->indexOf(chooseButton(wizard)), 1);
    }

    void chooseNumbersTheSubFolder_data()
    {
        QTest::addColumn<QStringList>("entries"); // names in the chosen folder; a trailing "/" makes a folder
        QTest::addColumn<QString>("chosenName");  // the chosen folder's own name
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty folder") << QStringList() << "Backup" << "DOVO300";
        QTest::newRow("DOVO300 folder taken") << QStringList{"DOVO300/"} << "Backup" << "DOVO300_0";
        QTest::newRow("a file named DOVO300") << QStringList{"DOVO300"} << "Backup" << "DOVO300_0";
        QTest::newRow("DOVO300 and DOVO300_0 taken") << QStringList{"DOVO300/", "DOVO300_0"} << "Backup" << "DOVO300_1";
        QTest::newRow("first free number") << QStringList{"DOVO300", "DOVO300_1/"} << "Backup" << "DOVO300_0";
        QTest::newRow("numbered alone") << QStringList{"DOVO300_0/"} << "Backup" << "DOVO300";
        QTest::newRow("other case is another name") << QStringList{"dovo300/"} << "Backup" << "DOVO300";
        QTest::newRow("percent signs in the folder's name") << QStringList{"DOVO300/"} << "Sale %1 %2%3" << "DOVO300_0";
    }

    void chooseNumbersTheSubFolder()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, chosenName);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString chosen = dir.filePath(chosenName);
        QVERIFY(QDir().mkpath(chosen));
        for (const QString& entry : entries) {
            if (entry.endsWith('/')) {
                QVERIFY(QDir(chosen).mkdir(entry.chopped(1)));
            } else {
                QFile f(chosen + '/' + entry);
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
        }

        TRNV_Installer wizard;
        goToDestination(wizard);
        auto* page = wizard.page(kPickDestPageId);
        meridontest::FolderDialogAnswerer seen(chosen);
        QTest::mouseClick(chooseButton(wizard), Qt::LeftButton);
        QVERIFY(seen.seen);
        QCOMPARE(seen.title, QString("Select Database destination"));
        QCOMPARE(seen.startFolder, m_home.path());
        QVERIFY(seen.dirsOnly);

        const QString destination = chosen + '/' + expected;
        QCOMPARE(wizard.field("path").toString(), destination);
        QCOMPARE(page->subTitle(), storedIn(destination));
        QVERIFY(nextButton(wizard)->isDefault());
        QVERIFY(!QFileInfo::exists(destination)); // made later, by the install
    }

    void cancelledDialogChangesNothing()
    {
        TRNV_Installer wizard;
        goToDestination(wizard);
        auto* page = wizard.page(kPickDestPageId);
        choose(wizard, QString());
        QCOMPARE(wizard.field("path").toString(), kDefault);
        QCOMPARE(page->subTitle(), storedIn(kDefault));
    }

    void backAndNextGiveTheDefault()
    {
        QTemporaryDir dir;
        TRNV_Installer wizard;
        goToDestination(wizard);
        choose(wizard, dir.path());
        QCOMPARE(wizard.field("path").toString(), dir.path() + "/DOVO300");

        wizard.back();
        QCOMPARE(wizard.currentId(), int(kSourcePageId));
        QCOMPARE(wizard.field("path").toString(), QString());
        QVERIFY(dfRuns().isEmpty());
        wizard.next();
        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
        QCOMPARE(wizard.field("path").toString(), kDefault);
        QCOMPARE(wizard.page(kPickDestPageId)->subTitle(), storedIn(kDefault));
        QVERIFY(!chooseButton(wizard)->isDefault());
    }

    // Once "Choose..." has set the destination, Return continues: the
    // destination check runs (here a move, on the data files' volume) and
    // the wizard goes on to the install, rather than the chooser opening
    // again on the button that kept the focus. The button, reached with Tab,
    // answers Space.
    void returnContinuesAfterChoose_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("clicked") << false;
        QTest::newRow("reached with Tab, pressed with Space") << true;
    }

    void returnContinuesAfterChoose()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        QFETCH(bool, byKeyboard);
        makeSource({1000});
        TRNV_Installer wizard;
        goToDestination(wizard);
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        QPushButton* choose = chooseButton(wizard);
        {
            meridontest::FolderDialogAnswerer answer(kUsbDisk);
            meridontest::pressButton(choose, byKeyboard);
            QVERIFY(answer.seen);
        }
        QCOMPARE(wizard.field("path").toString(), kUsbDisk + "/DOVO300_0");
        QVERIFY(meridontest::activeAgain(wizard));

        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        meridontest::FolderDialogAnswerer chooserAgain{QString()};
        QTest::keyClick(focus, Qt::Key_Return);
        QVERIFY(!chooserAgain.seen);
        QCOMPARE(wizard.currentId(), int(kConclusionPageId));
        QCOMPARE(sCopyFiles, true);
    }

    // The root as the chosen folder: "//DOVO300", measured on "/".
    void chooseTheRoot()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        makeSource({1000});
        TRNV_Installer wizard;
        goToDestination(wizard);
        choose(wizard, "/");
        QCOMPARE(wizard.field("path").toString(), QString("//DOVO300"));
        QVERIFY(wizard.validateCurrentPage());
        QCOMPARE(dfRuns(), QStringList{"-k /"});
        QCOMPARE(sCopyFiles, false);
    }

    void moveOrCopy_data()
    {
        QTest::addColumn<QString>("chosen");      // empty: the default destination
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("measured");    // what df is run on, for a copy
        QTest::addColumn<bool>("sourceReadOnly"); // the source disk's mount made read-only
        QTest::newRow("default destination, copy") << QString() << kDefault << false << "/Library/Application Support" << false;
        QTest::newRow("same volume, move") << kUsbDisk << kUsbDisk + "/DOVO300_0" << true << QString() << false;
        QTest::newRow("folder on the same volume, move") << kUsbDisk + "/deeper" << kUsbDisk + "/deeper/DOVO300" << true << QString() << false;
        // rename() does not cross mounts, even of one file system: mv would copy with no room check.
        QTest::newRow("same volume through a bind mount, copy") << "/Volumes/Alias" << "/Volumes/Alias/DOVO300_0" << false
                                                                << "/Volumes/Alias" << false;
        // The move tool could not take the files out of the source.
        QTest::newRow("same volume, the source mounted read-only, copy") << "/Volumes/Alias" << "/Volumes/Alias/DOVO300_0" << false
                                                                         << "/Volumes/Alias" << true;
        QTest::newRow("other volume, copy") << kDest << kDest + "/DOVO300" << false << kDest << false;
        QTest::newRow("other volume with the same source text, copy") << "/Volumes/Twin" << "/Volumes/Twin/DOVO300" << false
                                                                      << "/Volumes/Twin" << false;
    }

    void moveOrCopy()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        QFETCH(QString, chosen);
        QFETCH(QString, destination);
        QFETCH(bool, move);
        QFETCH(QString, measured);
        QFETCH(bool, sourceReadOnly);

        // The source volume and a second one whose mount table entries both
        // say "tmpfs", a text df can also list (it cannot list names with blanks).
        QVERIFY(QDir().mkpath("/Volumes/Twin"));
        runCommand("mount", {"-t", "tmpfs", "tmpfs", kUsbDisk});
        runCommand("mount", {"-t", "tmpfs", "tmpfs", "/Volumes/Twin"});
        for (const QString& volume : {kUsbDisk, QString("/Volumes/Twin")}) {
            QProcess findmnt;
            findmnt.start("findmnt", {"-no", "SOURCE", "--mountpoint", volume});
            QVERIFY(findmnt.waitForFinished());
            // The last entry is the mount on top, the one the path leads to.
            const QList<QByteArray> sources = findmnt.readAllStandardOutput().trimmed().split('\n');
            QCOMPARE(sources.last(), QByteArray("tmpfs"));
        }
        makeSource({1000, 24});
        QVERIFY(QDir().mkpath("/Library/Application Support"));
        QVERIFY(QDir().mkpath(kUsbDisk + "/deeper"));
        QVERIFY(QDir().mkpath("/Volumes/Alias"));
        runCommand("mount", {"--bind", kUsbDisk, "/Volumes/Alias"});
        if (sourceReadOnly)
            runCommand("mount", {"-o", "remount,bind,ro", kUsbDisk});

        TRNV_Installer wizard;
        goToDestination(wizard);
        auto* page = wizard.page(kPickDestPageId);
        QCOMPARE(qobject_cast<SourcePage*>(wizard.page(kSourcePageId))->dbSize, quint64(1024));
        if (!chosen.isEmpty())
            choose(wizard, chosen);
        QCOMPARE(wizard.field("path").toString(), destination);

        sCopyFiles = !move;
        QVERIFY(wizard.validateCurrentPage());
        QCOMPARE(sCopyFiles, move);
        if (move) {
            QCOMPARE(page->subTitle(), kMoveText);
            QCOMPARE(dfRuns(), QStringList());
        } else {
            QCOMPARE(page->subTitle(), storedIn(destination));
            QCOMPARE(dfRuns(), QStringList{"-k " + measured});
        }
    }

    // The 4 MiB destination volume holds 4,000,000 bytes as the check counts.
    void freeSpace_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("dfFails");
        QTest::addColumn<QString>("subtitle"); // empty: accepted
        QTest::newRow("one byte less than the free space fits") << Q_INT64_C(3999999) << false << QString();
        QTest::newRow("exact fit refused, 0.00 KB") << Q_INT64_C(4000000) << false << refusal("0.00 KB");
        QTest::newRow("999 bytes short, 1.00 KB") << Q_INT64_C(4000999) << false << refusal("1.00 KB");
        QTest::newRow("1000.00 KB") << Q_INT64_C(5000000) << false << refusal("1000.00 KB");
        QTest::newRow("1.00 MB") << Q_INT64_C(5000001) << false << refusal("1.00 MB");
        QTest::newRow("1.50 MB") << Q_INT64_C(5500000) << false << refusal("1.50 MB");
        QTest::newRow("1000.00 MB") << Q_INT64_C(1004000000) << false << refusal("1000.00 MB");
        QTest::newRow("1.00 GB") << Q_INT64_C(1004000001) << false << refusal("1.00 GB");
        // A volume that cannot be measured is not called full.
        QTest::newRow("df fails") << Q_INT64_C(2500000000) << true << kNotMeasuredText;
        QTest::newRow("df fails, empty database") << Q_INT64_C(0) << true << kNotMeasuredText;
    }

    void freeSpace()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        QFETCH(qint64, size);
        QFETCH(bool, dfFails);
        QFETCH(QString, subtitle);
        placeDf(dfFails);
        makeSource({size});

        TRNV_Installer wizard;
        goToDestination(wizard);
        auto* page = wizard.page(kPickDestPageId);
        QCOMPARE(qobject_cast<SourcePage*>(wizard.page(kSourcePageId))->dbSize, quint64(size));
        choose(wizard, kDest);

        sCopyFiles = true;
        QCOMPARE(wizard.validateCurrentPage(), subtitle.isEmpty());
        QCOMPARE(sCopyFiles, false);
        QCOMPARE(dfRuns(), QStringList{"-k " + kDest});
        QCOMPARE(page->subTitle(), subtitle.isEmpty() ? storedIn(kDest + "/DOVO300") : subtitle);
        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
    }

    // Folders of the destination that do not exist yet will be made on the
    // volume of the nearest one that does: that volume decides between
    // moving and copying, and its free space is what a copy needs.
    void missingFoldersMeasuredOnTheNearest_data()
    {
        QTest::addColumn<QStringList>("folders");  // made before the check
        QTest::addColumn<QString>("destination");  // empty: the default destination
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("measured");     // what df is run on, for a copy
        QTest::newRow("no /Library") << QStringList() << QString() << false << "/";
        QTest::newRow("/Library without Application Support") << QStringList{"/Library"} << QString() << false << "/Library";
        QTest::newRow("Application Support present") << QStringList{"/Library/Application Support"} << QString() << false
                                                      << "/Library/Application Support";
        QTest::newRow("missing folders on the data files' volume") << QStringList() << kUsbDisk + "/new/deeper/DOVO300" << true
                                                                   << QString();
        QTest::newRow("missing folders on another volume") << QStringList() << kDest + "/new/DOVO300" << false << kDest;
    }

    void missingFoldersMeasuredOnTheNearest()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        QFETCH(QStringList, folders);
        QFETCH(QString, destination);
        QFETCH(bool, move);
        QFETCH(QString, measured);
        makeSource({2500});
        QVERIFY(QDir(QStringLiteral("/Library")).removeRecursively());
        for (const QString& folder : folders)
            QVERIFY(QDir().mkpath(folder));

        TRNV_Installer wizard;
        goToDestination(wizard);
        if (!destination.isEmpty())
            wizard.setField("path", destination);
        sCopyFiles = !move;
        QVERIFY(wizard.validateCurrentPage());
        QCOMPARE(sCopyFiles, move);
        QCOMPARE(dfRuns(), move ? QStringList() : QStringList{"-k " + measured});
        // The check makes nothing.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/Library/Application Support/Quorvane")));
        QVERIFY(!QFileInfo::exists(kUsbDisk + "/new"));
    }

    // A folder of the destination that is a small volume of its own: its
    // room is what a copy has, and a lack of it is told on this page,
    // before any file is touched. 600 KiB against a database of 1,000,000
    // bytes; df tells whole MiB, so 0 MiB are free on it.
    void destinationOnAVolumeOfItsOwn_data()
    {
        QTest::addColumn<QString>("volume");      // mounted, 600 KiB
        QTest::addColumn<QString>("destination"); // empty: the default destination
        QTest::addColumn<QString>("measured");
        QTest::newRow("the resource folder a volume") << "/Library/Application Support/Quorvane" << QString()
                                                      << "/Library/Application Support/Quorvane";
        QTest::newRow("the default destination itself a volume") << kDefault << QString() << kDefault;
        // The destination a volume inside the source disk: moving would copy across volumes.
        QTest::newRow("a destination on the source disk that is a volume") << kUsbDisk + "/Target" << kUsbDisk + "/Target"
                                                                           << kUsbDisk + "/Target";
    }

    void destinationOnAVolumeOfItsOwn()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        QFETCH(QString, volume);
        QFETCH(QString, destination);
        QFETCH(QString, measured);
        makeSource({1000000});
        QVERIFY(QDir().mkpath(volume));
        runCommand("mount", {"-t", "tmpfs", "-o", "size=600k", "small", volume});

        TRNV_Installer wizard;
        goToDestination(wizard);
        if (!destination.isEmpty())
            wizard.setField("path", destination);
        sCopyFiles = true;
        QVERIFY(!wizard.validateCurrentPage());
        QCOMPARE(sCopyFiles, false);
        QCOMPARE(dfRuns(), QStringList{"-k " + measured});
        QCOMPARE(wizard.page(kPickDestPageId)->subTitle(), refusal("1000.00 KB"));
        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
        // Nothing touched: the volume is as it was made, the source whole.
        QCOMPARE(QDir(volume).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(QFileInfo(kSourceFolder + "/part0.mrentry").size(), qint64(1000000));
        runCommand("umount", {volume});
    }

    // Volumes mounted from names with blanks, at mount points with blanks: a
    // nearly full one is refused and an empty one accepted, for 2,000,000 bytes.
    void volumesNamedWithBlanks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("fillMiB");
        QTest::addColumn<QString>("subtitle"); // empty: accepted
        QTest::newRow("nearly full Big Disk") << "Big Disk" << 3 << refusal("1000.00 KB");
        QTest::newRow("empty Empty Disk") << "Empty Disk" << 0 << QString();
    }

    void volumesNamedWithBlanks()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        QFETCH(QString, name);
        QFETCH(int, fillMiB);
        QFETCH(QString, subtitle);
        const QString volume = "/Volumes/" + name;
        QVERIFY(QDir().mkpath(volume));
        runCommand("mount", {"-t", "tmpfs", "-o", "size=4m", name, volume});
        QFile fill(volume + "/fill");
        QVERIFY(fill.open(QIODevice::WriteOnly));
        QCOMPARE(fill.write(QByteArray(fillMiB * 1024 * 1024, 'x')), qint64(fillMiB * 1024 * 1024));
        fill.close();
        makeSource({2000000});

        TRNV_Installer wizard;
        goToDestination(wizard);
        choose(wizard, volume);
        QCOMPARE(wizard.validateCurrentPage(), subtitle.isEmpty());
        QCOMPARE(dfRuns(), QStringList{"-k " + volume});
        QCOMPARE(wizard.page(kPickDestPageId)->subTitle(), subtitle.isEmpty() ? storedIn(volume + "/DOVO300") : subtitle);
    }

    // A volume that never tells its free space (a file system that leaves
    // statfs unanswered): the page gives up after the time limit, shortened
    // here, and refuses the volume with a text of its own.
    void volumeThatDoesNotAnswer()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            QSKIP("no /dev/fuse on this machine: a file system that does not answer cannot be made");
        makeSource({2500});
        const QString hung = QStringLiteral("/Volumes/Hung");
        QVERIFY(QDir().mkpath(hung));
        QProcess fs;
        fs.start(QStringLiteral(HUNGFS), {hung});
        QVERIFY2(fs.waitForReadyRead(10000), fs.readAllStandardError().constData());

        CDfProcess::SetTimeLimit(1000);
        TRNV_Installer wizard;
        goToDestination(wizard);
        wizard.setField("path", hung + "/DOVO300");
        sCopyFiles = true;
        const bool accepted = wizard.validateCurrentPage();
        const QString subtitle = wizard.page(kPickDestPageId)->subTitle();
        CDfProcess::SetTimeLimit(50000);
        fs.kill();
        fs.waitForFinished();
        umount2(QFile::encodeName(hung).constData(), MNT_DETACH);

        QVERIFY(!accepted);
        QCOMPARE(sCopyFiles, false);
        QCOMPARE(subtitle, kNoAnswerText);
        QCOMPARE(dfRuns(), QStringList{"-k " + hung});
        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
    }

    // A refusal keeps the user on the page; another folder and Continue check again.
    void refusedThenAnotherFolder()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        makeSource({5000000});
        TRNV_Installer wizard;
        goToDestination(wizard);
        auto* page = wizard.page(kPickDestPageId);
        choose(wizard, kDest);
        QVERIFY(!wizard.validateCurrentPage());
        QCOMPARE(page->subTitle(), refusal("1000.00 KB"));
        QVERIFY(!wizard.validateCurrentPage());
        QCOMPARE(dfRuns(), (QStringList{"-k " + kDest, "-k " + kDest}));

        choose(wizard, kUsbDisk);
        QCOMPARE(page->subTitle(), storedIn(kUsbDisk + "/DOVO300_0"));
        QVERIFY(wizard.validateCurrentPage());
        QCOMPARE(sCopyFiles, true);
        QCOMPARE(page->subTitle(), kMoveText);
        QCOMPARE(dfRuns().size(), 2);
    }

    // The source folder holds no data files: nothing to install, said at
    // once. The source page does not let the user go on so (the test steps
    // past it); the check stays for any way in without data files.
    void noDataFilesRefused()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(withVolumes());
        makeSource({});
        TRNV_Installer wizard;
        goToDestination(wizard);
        QVERIFY(sResultList.isEmpty());
        auto* page = wizard.page(kPickDestPageId);
        choose(wizard, kDest);

        sCopyFiles = true;
        QVERIFY(!wizard.validateCurrentPage());
        QCOMPARE(page->subTitle(), kNoDataText);
        QCOMPARE(sCopyFiles, true);
        QVERIFY(dfRuns().isEmpty());
        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
    }
};

QTEST_MAIN(PickDestTest)
#include "tst_pickdest.moc"
