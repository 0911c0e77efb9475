// The whole install, from the licence page to Finish, for the edition this
// program links. The program lies in a bundle laid out as the edition's own
// and runs as root in a private overlay of / (tests/support/private-root)
// with the volumes "/Volumes/USB DISK", "/Volumes/Backup" and a small one,
// "/Volumes/Small". Runs of a user who is not root start this program again
// as "nobody", with a stand-in elevation program that grants or cancels.
#include "MacOnLinux/Preferences.h"
#include "MacPlatform/MacDefaultSettings.h"
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/SourcePage.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "ZKComputeControl/UsersAndGroups.h"
#include "ZKCore/GetPathName.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/ExpectedEdition.h"
#include "tests/support/FileFlags.h"
#include "tests/support/FolderDialogAnswer.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/ProcessAsUser.h"
#include "tests/support/RealScreen.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWizard>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>

using meridontest::BoxAnswerer;
using meridontest::setFlags;

namespace {

const QString kResourceParent = QStringLiteral("/Library/Application Support/Quorvane");
const QString kUsbDisk = QStringLiteral("/Volumes/USB DISK");
const QString kBackup = QStringLiteral("/Volumes/Backup");
const QString kSmall = QStringLiteral("/Volumes/Small");
const char kRecord[] = "/tmp/meridon-elevation-requests";
const QString kNobodyHome = QStringLiteral("/tmp/nobody-home");

const meridontest::ExpectedEdition& edition() { return meridontest::expectedEdition(); }
QString folderName() { return QString::fromUtf8(edition().folderName); }
QString installerName() { return QString::fromUtf8(edition().installerName); }
QStringList suffixes() { return QString::fromUtf8(edition().suffixes).split(QLatin1Char(' ')); }
QString defaultDestination() { return kResourceParent + "/" + folderName(); }
QString besideBundle() { return QFileInfo(QString::fromStdString(GetInstallPath())).path() + "/" + folderName(); }
QString onUsbDisk() { return kUsbDisk + "/" + folderName(); }

QString reasonText(const char* task)
{
    return installerName() + " needs to enable privileges to " + task
        + "\n\nYou will be asked to provide the name and password of a user that has administrative capabilities for this computer.";
}

// One data file of a sample database: its place in the source folder, size and mode.
struct DataFile {
    QString path;
    qint64 size;
    mode_t mode;
    QString name() const { return QFileInfo(path).fileName(); }
};

// Every suffix of the edition once, with two modes that a copy must keep,
// and one file in a sub-folder. sizeUnit scales the files.
QList<DataFile> sampleDatabase(qint64 sizeUnit)
{
    QList<DataFile> files;
    int i = 0;
    for (const QString& s : suffixes()) {
        const mode_t mode = i == 0 ? 0640 : i == 1 ? 0604 : 0644;
        files << DataFile{QStringLiteral("data%1.%2").arg(i + 1).arg(s), sizeUnit * (i + 1), mode};
        ++i;
    }
    files << DataFile{QStringLiteral("index/extra.%1").arg(suffixes()[0]), sizeUnit * 3 / 4, 0644};
    return files;
}

// Many small files, each a little over one page: they fit the free space as
// df reports it, but take twice as many pages as their bytes need.
QList<DataFile> pageHungryDatabase()
{
    QList<DataFile> files;
    for (int i = 0; i < 200; ++i)
        files << DataFile{QStringLiteral("page%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(suffixes()[0]), 4097, 0644};
    return files;
}

QByteArray contentOf(const DataFile& f)
{
    QByteArray line = f.name().toUtf8() + "\n";
    QByteArray data;
    data.reserve(f.size);
    while (data.size() < f.size)
        data += line;
    data.truncate(f.size);
    return data;
}

bool writeFile(const QString& path, const QByteArray& data, mode_t mode, uid_t owner)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return false;
    f.close();
    return chmod(QFile::encodeName(path).constData(), mode) == 0 && chown(QFile::encodeName(path).constData(), owner, -1) == 0;
}

bool makeSource(const QString& folder, const QList<DataFile>& files, uid_t owner = 0)
{
    QDir(folder).removeRecursively();
    for (const DataFile& f : files) {
        if (!writeFile(folder + "/" + f.path, contentOf(f), f.mode, owner))
            return false;
    }
    // Not a data file: it stays where it is.
    if (!writeFile(folder + "/README.txt", "readme\n", 0644, owner))
        return false;
    chown(QFile::encodeName(folder).constData(), owner, -1);
    chown(QFile::encodeName(folder + "/index").constData(), owner, -1);
    return true;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

bool mountTmpfs(const QString& where, const QString& size)
{
    QDir().mkpath(where);
    return mount("e2e", QFile::encodeName(where).constData(), "tmpfs", 0, QByteArray("size=" + size.toLatin1()).constData()) == 0;
}

// What one run of the wizard showed.
// What a user tries, once, while the files are being moved or copied.
enum class Press { Nothing, Cancel, Escape, CloseWindow };

struct Outcome {
    bool sourceRefused = false;
    QString sourceText; // the source page's text when it refused the chosen folder
    // The source page once the default folder's scan had reported, before a
    // folder was chosen: its text, Continue, and "Find data files..".
    QString defaultSourceText;
    bool defaultSourceContinue = false;
    bool findShown = false;
    bool reachedResult = false;
    bool refusedOnDestination = false;
    bool backDuringInstall = true;
    bool backAfter = true;
    bool cancelDuringInstall = true;
    bool cancelAfter = false;
    int barWhenPressed = -1;       // files done when the user pressed
    bool shownAfterPress = false;  // the window was still there after it
    bool copyingAfterPress = false; // and the install still going on
    QString title;
    QString subtitle;
    QString pathField;
    int barMaximum = -1;
    int barValue = -1;
    int exitStatus = -1;
    int result = -1;
    QList<meridontest::SeenBox> boxes;
};

class Driver
{
public:
    // A non-empty source is chosen with "Find data files.." on the source page.
    // afterPress runs once the press has been made and its effect recorded
    // (with no press: once the first data file is done).
    Driver(QString dest, QString shots, QString source = QString(), Press press = Press::Nothing,
           std::function<void()> afterPress = {})
        : m_dest(std::move(dest)), m_shots(std::move(shots)), m_source(std::move(source)), m_press(press),
          m_afterPress(std::move(afterPress)) {}

    // Runs on the destination page, just before its Continue: after the scan.
    std::function<void()> beforeInstall;

    // Shows the wizard, drives it page by page and ends it with Finish (or
    // Cancel when it stops short); returns what it showed and the event loop's result.
    Outcome run(const QStringList& answers)
    {
        BoxAnswerer answerer(answers);
        TRNV_Installer wizard;
        // The window at the size it has on a real screen, which the screenshots show.
        meridontest::showAsOnScreen(wizard);
        QTimer::singleShot(0, &wizard, [&] {
            drive(wizard);
            if (wizard.isVisible())
                wizard.reject();
        });
        m_outcome.exitStatus = QApplication::exec();
        m_outcome.result = wizard.result();
        m_outcome.boxes = answerer.seen;
        return m_outcome;
    }

private:
    void shot(QWizard& wizard, const char* name)
    {
        if (m_shots.isEmpty())
            return;
        QDir().mkpath(m_shots);
        wizard.grab().save(QStringLiteral("%1/%2-%3.png").arg(m_shots, kEdition.code, name));
    }

    // As a user does it: a click on Cancel, Escape where the focus is, or
    // the window's close (the window manager's close event).
    void pressDuringInstall(TRNV_Installer& wizard)
    {
        switch (m_press) {
        case Press::Nothing:
            break;
        case Press::Cancel:
            QTest::mouseClick(wizard.button(QWizard::CancelButton), Qt::LeftButton);
            break;
        case Press::Escape:
            QTest::keyClick(wizard.focusWidget() ? wizard.focusWidget() : static_cast<QWidget*>(&wizard), Qt::Key_Escape);
            break;
        case Press::CloseWindow:
            wizard.close();
            break;
        }
    }

    void drive(TRNV_Installer& wizard)
    {
        QAbstractButton* next = wizard.button(QWizard::NextButton);
        QAbstractButton* back = wizard.button(QWizard::BackButton);
        QAbstractButton* finish = wizard.button(QWizard::FinishButton);

        QCOMPARE(wizard.currentId(), int(kEulaPageId));
        shot(wizard, "1-licence");
        auto* accept = wizard.currentPage()->findChild<QCheckBox*>();
        QVERIFY(accept);
        accept->click();
        QVERIFY(next->isEnabled());
        wizard.next();

        QCOMPARE(wizard.currentId(), int(kSourcePageId));
        if (!m_source.isEmpty()) {
            auto* page = qobject_cast<SourcePage*>(wizard.currentPage());
            QVERIFY(page);
            QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan of the default folder", 60000);
            QPushButton* find = page->findChild<QPushButton*>();
            m_outcome.defaultSourceText = page->findChild<QLabel*>()->text().remove(QChar(0x200B));
            m_outcome.defaultSourceContinue = next->isEnabled();
            m_outcome.findShown = find->isVisible();
            meridontest::FolderDialogAnswerer answer(m_source);
            find->click();
            QTRY_VERIFY2_WITH_TIMEOUT(!page->isScanning(), "waited for the scan of the chosen folder", 60000);
            if (!page->isComplete()) {
                m_outcome.sourceRefused = true;
                // The page's texts and the box in which a long report scrolls.
                for (QLabel* label : page->findChildren<QLabel*>()) {
                    if (label->isVisible())
                        m_outcome.sourceText += label->text() + "\n";
                }
                for (QPlainTextEdit* box : page->findChildren<QPlainTextEdit*>()) {
                    if (box->isVisible())
                        m_outcome.sourceText += box->toPlainText() + "\n";
                }
                return;
            }
        }
        QTRY_VERIFY2_WITH_TIMEOUT(next->isEnabled(), "waited for the source page's Continue", 60000);
        shot(wizard, "2-source");
        wizard.next();

        QCOMPARE(wizard.currentId(), int(kPickDestPageId));
        QCOMPARE(wizard.field("path").toString(), defaultDestination());
        if (!m_dest.isEmpty())
            wizard.setField("path", m_dest);
        shot(wizard, "3-destination");
        if (beforeInstall)
            beforeInstall();
        wizard.next();
        if (wizard.currentId() == kPickDestPageId) {
            m_outcome.refusedOnDestination = true;
            m_outcome.subtitle = wizard.currentPage()->subTitle();
            shot(wizard, "3-destination-refused");
            return;
        }

        QCOMPARE(wizard.currentId(), int(kConclusionPageId));
        QWizardPage* page = wizard.currentPage();
        QVERIFY(!finish->isEnabled());
        shot(wizard, "4-installing");
        m_outcome.backDuringInstall = back->isEnabled();
        QAbstractButton* cancel = wizard.button(QWizard::CancelButton);
        m_outcome.cancelDuringInstall = cancel->isEnabled();
        if (m_press != Press::Nothing || m_afterPress) {
            auto* bar = page->findChild<QProgressBar*>();
            QTRY_VERIFY2_WITH_TIMEOUT(bar->value() >= 1, "waited for the first data file to be done", 60000);
            m_outcome.barWhenPressed = bar->value();
            pressDuringInstall(wizard);
            QCoreApplication::processEvents();
            m_outcome.shownAfterPress = wizard.isVisible();
            m_outcome.copyingAfterPress = !finish->isEnabled() && bar->isVisible();
            if (m_afterPress)
                m_afterPress();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(finish->isEnabled() || !wizard.isVisible(), "waited for the install's result", 300000);
        m_outcome.reachedResult = true;
        m_outcome.title = page->title();
        m_outcome.subtitle = page->subTitle();
        m_outcome.pathField = wizard.field("path").toString();
        m_outcome.backAfter = back->isEnabled();
        m_outcome.cancelAfter = cancel->isEnabled();
        auto* bar = page->findChild<QProgressBar*>();
        QVERIFY(bar);
        QVERIFY(bar->isHidden());
        m_outcome.barMaximum = bar->maximum();
        m_outcome.barValue = bar->value();
        shot(wizard, "5-result");
        finish->click();
    }

    QString m_dest;
    QString m_shots;
    QString m_source;
    Press m_press;
    std::function<void()> m_afterPress;
    Outcome m_outcome;
};

// Holds the move of every data file after the first until it is opened, so
// that a press lands while the install is still going, on a fast machine as
// on a slow one. The move tool of this private root is put behind a script
// that waits for the gate (half a minute at most, then it opens it itself), and
// put back when the gate goes.
class MoveGate
{
public:
    MoveGate()
    {
        QDir().mkpath(kFolder);
        m_tool = QFileInfo(QStringLiteral("/bin/mv")).canonicalFilePath();
        m_ready = !m_tool.isEmpty() && QFile::rename(m_tool, kFolder + "/mv");
        const QByteArray script = "#!/bin/sh\n"
            "if [ -e " + kFolder.toUtf8() + "/first ]; then\n"
            "  i=0\n"
            "  while [ ! -e " + kOpen.toUtf8() + " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
            "  touch " + kOpen.toUtf8() + "\n"
            "fi\n"
            "touch " + kFolder.toUtf8() + "/first\n"
            "exec " + kFolder.toUtf8() + "/mv \"$@\"\n";
        m_ready = m_ready && writeFile(m_tool, script, 0755, 0);
    }
    ~MoveGate()
    {
        if (!m_tool.isEmpty() && QFile::exists(kFolder + "/mv")) {
            QFile::remove(m_tool);
            QFile::rename(kFolder + "/mv", m_tool);
        }
        QDir(kFolder).removeRecursively();
    }
    bool ready() const { return m_ready; }
    void open() { writeFile(kOpen, QByteArray(), 0644, 0); }
    // The move tool itself, which never waits.
    QString realTool() const { return kFolder + "/mv"; }

private:
    const QString kFolder = QStringLiteral("/tmp/meridon-move-gate");
    const QString kOpen = kFolder + "/open";
    QString m_tool;
    bool m_ready = false;
};

QProcessEnvironment asNobody(const QString& answer)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("MERIDON_ELEVATION_PROGRAM"), QStringLiteral(ELEVATION_STANDIN));
    env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_RECORD"), QString::fromLatin1(kRecord));
    env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_ANSWER"), answer);
    env.insert(QStringLiteral("HOME"), kNobodyHome);
    return env;
}

int elevationRequests()
{
    return readAll(QString::fromLatin1(kRecord)).count('\n');
}

uid_t nobodyUid() { const passwd* p = getpwnam("nobody"); return p ? p->pw_uid : uid_t(-1); }

gid_t adminGroup()
{
    const group* g = getgrnam("admin");
    return g ? g->gr_gid : gid_t(-1);
}

// The system-wide preference of the edition, read back with the installer's own reader.
QString systemPreference()
{
    const meridontest::ExpectedEdition& e = edition();
    return QString::fromStdString(MacReadGlobalDefaultSetting(QString::fromUtf8(e.preferenceDomain), QString::fromUtf8(e.preferenceKey)));
}

std::optional<maclinux::PrefValue> perUserFlag(const QString& home)
{
    std::optional<maclinux::PrefValue> value;
    if (const char* key = edition().perUserFlagKey)
        maclinux::readPlistValue((home + "/Library/Preferences/com.quorv.Meridon.plist").toStdString(), key, value);
    return value;
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (meridontest::isChildRun() || !meridontest::readyAsRoot())
            return;
        // Debian has no group "admin"; this overlay gets one, as a Mac has.
        QVERIFY(meridontest::addGroup(QStringLiteral("admin")));
        // Set-user-id root, the stand-in gives a user who is not root real rights, as pkexec would.
        QVERIFY(meridontest::makeSetUserIdRoot(ELEVATION_STANDIN));
        // Folders every Mac has.
        QVERIFY(QDir().mkpath(QStringLiteral("/Library/Application Support")));
        QVERIFY(QDir().mkpath(QStringLiteral("/Library/Preferences")));
        QVERIFY(QFileInfo(kUsbDisk).isDir());
        QVERIFY(QFileInfo(kBackup).isDir());
    }

    void init()
    {
        if (meridontest::isChildRun() || !meridontest::readyAsRoot())
            return;
        QDir(kResourceParent).removeRecursively();
        QDir(besideBundle()).removeRecursively();
        QDir(onUsbDisk()).removeRecursively();
        QDir(kNobodyHome).removeRecursively();
        QDir(kNobodyHome + "-root").removeRecursively();
        for (const QString& volume : {kUsbDisk, kBackup, kSmall}) {
            for (const QString& entry : QDir(volume).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), volume + "/" + entry});
        }
        QFile::remove(QString::fromLatin1(kRecord));
        QFile::remove(QString::fromStdString(maclinux::preferencesFile(edition().preferenceDomain, maclinux::PrefUser::Any)));
        // Put back after a case without them, or with "/" open to all.
        QCOMPARE(chmod("/", 0755), 0);
        QVERIFY(QDir().mkpath(QStringLiteral("/Library/Application Support")));
        QVERIFY(QDir().mkpath(QStringLiteral("/Library/Preferences")));
        QVERIFY(QDir().mkpath(kNobodyHome));
        QCOMPARE(chown(QFile::encodeName(kNobodyHome).constData(), nobodyUid(), -1), 0);
        qputenv("HOME", QFile::encodeName(kNobodyHome + "-root"));
    }

    void cleanup()
    {
        if (gMacAuthorizationRef)
            freeAuthority(&gMacAuthorizationRef);
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    // Source and destination on one volume: the data files are moved, the
    // source folder keeps only what is not data. The default destination is
    // made for all users. Every page is photographed.
    void moveFromBesideTheBundle()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = sampleDatabase(400000);
        QVERIFY(makeSource(besideBundle(), files));
        QVERIFY(makeSource(onUsbDisk(), files)); // found second: the folder beside the bundle wins

        Driver driver(QString(), qEnvironmentVariable("MERIDON_BINARY_DIR") + "/screenshots");
        const Outcome out = driver.run({});
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        QCOMPARE(out.result, int(QDialog::Accepted));
        QVERIFY(!out.backDuringInstall);
        QVERIFY(!out.backAfter);
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        QCOMPARE(out.subtitle, QString::fromUtf8(edition().readyForUseText));
        QCOMPARE(out.pathField, defaultDestination());
        QCOMPARE(out.barMaximum, 100);
        // One box: the reason for rights before the preference is written.
        QCOMPARE(out.boxes.size(), 1);
        QCOMPARE(out.boxes[0].text, reasonText("make the database readable for all users."));

        for (const DataFile& f : files) {
            QVERIFY2(!QFile::exists(besideBundle() + "/" + f.path), qPrintable(f.path + " was not moved"));
            QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
        }
        QVERIFY(QFile::exists(besideBundle() + "/README.txt"));
        QVERIFY(!QFile::exists(defaultDestination() + "/README.txt"));
        QVERIFY(QFile::exists(onUsbDisk() + "/" + files[0].path));

        for (const QString& folder : {kResourceParent, defaultDestination()}) {
            const struct stat st = statOf(folder);
            QVERIFY2(S_ISDIR(st.st_mode), qPrintable(folder));
            QCOMPARE(st.st_mode & 07777, mode_t(0775));
            QCOMPARE(st.st_gid, adminGroup());
        }
        QCOMPARE(systemPreference(), defaultDestination());
    }

    // A machine as it comes has no "/Library": the default install makes the
    // folders a Mac has (root's, mode 0755), moves the database into its
    // folder there and records it in the preference.
    void defaultInstallWithoutLibrary()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        QVERIFY(QDir(QStringLiteral("/Library")).removeRecursively());
        const QList<DataFile> files = sampleDatabase(400000);
        QVERIFY(makeSource(besideBundle(), files));

        const Outcome out = Driver(QString(), QString()).run({});
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        QCOMPARE(out.subtitle, QString::fromUtf8(edition().readyForUseText));
        QCOMPARE(out.pathField, defaultDestination());
        for (const DataFile& f : files) {
            QVERIFY2(!QFile::exists(besideBundle() + "/" + f.path), qPrintable(f.path + " was not moved"));
            QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
        }
        for (const QString& folder : {QStringLiteral("/Library"), QStringLiteral("/Library/Application Support")}) {
            const struct stat st = statOf(folder);
            QVERIFY2(S_ISDIR(st.st_mode), qPrintable(folder));
            QCOMPARE(st.st_mode & 07777, mode_t(0755));
            QCOMPARE(st.st_uid, uid_t(0));
        }
        QCOMPARE(systemPreference(), defaultDestination());
    }

    // The source on the volume "USB DISK", the destination on the start-up
    // volume: the data files are copied, the source stays, modes are kept.
    void copyFromUsbDisk()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = sampleDatabase(400000);
        QVERIFY(makeSource(onUsbDisk(), files));

        const Outcome out = Driver(QString(), QString()).run({});
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        QCOMPARE(out.subtitle, QString::fromUtf8(edition().readyForUseText));
        for (const DataFile& f : files) {
            QCOMPARE(readAll(onUsbDisk() + "/" + f.path), contentOf(f));
            QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
            QCOMPARE(statOf(defaultDestination() + "/" + f.name()).st_mode & 07777, f.mode);
        }
        QCOMPARE(statOf(defaultDestination()).st_mode & 07777, mode_t(0775));
        QCOMPARE(statOf(defaultDestination()).st_gid, adminGroup());
        QCOMPARE(systemPreference(), defaultDestination());
    }

    // A destination of the user's choice on another volume, made by the page.
    void copyToAnotherVolume()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = sampleDatabase(300000);
        QVERIFY(makeSource(besideBundle(), files));
        const QString dest = kBackup + "/" + folderName();

        const Outcome out = Driver(dest, QString()).run({});
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        QCOMPARE(out.pathField, dest);
        for (const DataFile& f : files) {
            QVERIFY(QFile::exists(besideBundle() + "/" + f.path));
            QCOMPARE(readAll(dest + "/" + f.name()), contentOf(f));
            QCOMPARE(statOf(dest + "/" + f.name()).st_mode & 07777, f.mode);
        }
        QVERIFY(!QFileInfo::exists(kResourceParent));
        QCOMPARE(systemPreference(), dest);
    }

    // A volume smaller than the database is refused on the destination page.
    void destinationTooSmall()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        QVERIFY(makeSource(besideBundle(), sampleDatabase(700000)));
        const Outcome out = Driver(kSmall + "/" + folderName(), QString()).run({});
        QVERIFY(out.refusedOnDestination);
        QVERIFY2(out.subtitle.startsWith("The selected disk does not have enough free space to store the database ("), qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        QVERIFY(!QFileInfo::exists(kSmall + "/" + folderName()));
        QCOMPARE(systemPreference(), QString());
    }

    // The destination folder a small volume of its own under the start-up
    // volume's folder, where the data files lie: a rename cannot reach it, so
    // the files would be copied, and its room is what counts. Too small: the
    // destination page says so before any file is touched.
    void destinationFolderAVolumeOfItsOwn()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = sampleDatabase(400000);
        QVERIFY(makeSource(besideBundle(), files));
        QVERIFY(mountTmpfs(defaultDestination(), "1m"));

        const Outcome out = Driver(QString(), QString()).run({});
        const QStringList onVolume = QDir(defaultDestination()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        umount2(QFile::encodeName(defaultDestination()).constData(), MNT_DETACH);
        QVERIFY(out.refusedOnDestination);
        QVERIFY2(out.subtitle.startsWith("The selected disk does not have enough free space to store the database ("),
                 qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        QCOMPARE(onVolume, QStringList());
        for (const DataFile& f : files)
            QCOMPARE(readAll(besideBundle() + "/" + f.path), contentOf(f));
        QCOMPARE(systemPreference(), QString());
    }

    // Copying onto a volume that df reports as large enough but whose pages
    // run out: "Database was not installed" with the tool's report.
    void volumeFullDuringCopy()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = pageHungryDatabase();
        QVERIFY(makeSource(onUsbDisk(), files));
        const QString dest = kSmall + "/" + folderName();

        const Outcome out = Driver(dest, QString()).run({});
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.title, QStringLiteral("Database was not installed"));
        QVERIFY2(out.subtitle.startsWith("Error message is:\n"), qPrintable(out.subtitle));
        QVERIFY2(out.subtitle.contains("No space left on device"), qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        for (const DataFile& f : files)
            QVERIFY(QFile::exists(onUsbDisk() + "/" + f.path));
        QCOMPARE(systemPreference(), QString());
    }

    // An administrator who is not root: the folder on a volume that only root
    // may write is made with rights and given to the user before the copy;
    // a copy gives the rights up, so the preference asks again.
    void adminUserGrantsRights()
    {
        if (meridontest::isChildRun()) {
            const Outcome out = Driver(kBackup + "/" + folderName(), QString()).run({});
            QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
            QCOMPARE(out.exitStatus, 0);
            QCOMPARE(out.title, QStringLiteral("Database Installed"));
            QCOMPARE(out.boxes.size(), 2);
            QCOMPARE(out.boxes[0].text, reasonText("install the database in the selected location."));
            QCOMPARE(out.boxes[1].text, reasonText("make the database readable for all users."));
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = sampleDatabase(200000);
        QVERIFY(makeSource(besideBundle(), files, nobodyUid()));
        const QString dest = kBackup + "/" + folderName();

        const meridontest::ChildRun run = meridontest::runAsNobody({adminGroup()}, asNobody("grant"));
        QVERIFY2(run.ok, qPrintable(run.report));
        QCOMPARE(elevationRequests(), 2);
        const struct stat st = statOf(dest);
        QCOMPARE(st.st_uid, nobodyUid());
        QCOMPARE(st.st_gid, adminGroup());
        QCOMPARE(st.st_mode & 07777, mode_t(0775));
        for (const DataFile& f : files)
            QCOMPARE(readAll(dest + "/" + f.name()), contentOf(f));
        QCOMPARE(systemPreference(), dest);
        if (edition().perUserFlagKey) {
            const std::optional<maclinux::PrefValue> flag = perUserFlag(kNobodyHome);
            QVERIFY(flag);
            QCOMPARE(int(flag->type), int(maclinux::PrefValue::Type::Integer));
            QCOMPARE(flag->integer, 1LL);
        } else {
            QVERIFY(!QFile::exists(kNobodyHome + "/Library/Preferences/com.quorv.Meridon.plist"));
        }
    }

    // An administrator who is not root moves the database into the default
    // destination: the rights asked for to prepare the folder are kept for
    // the preference, so the user is asked once. On a machine without
    // "/Library" the same rights make the folders that only root may make,
    // root's also where the user could have made them.
    void adminUserMovesWithOnePrompt_data()
    {
        QTest::addColumn<bool>("withoutLibrary");
        QTest::addColumn<bool>("rootWritable"); // every user may write "/"
        QTest::addColumn<int>("mask");          // the user's umask
        QTest::newRow("standard folders there") << false << false << 022;
        QTest::newRow("no /Library") << true << false << 022;
        QTest::newRow("no /Library, / writable by all") << true << true << 022;
        // The helper that holds the rights keeps the umask it was started with.
        QTest::newRow("no /Library, umask 077") << true << false << 077;
        QTest::newRow("no /Library, umask 027") << true << false << 027;
    }

    void adminUserMovesWithOnePrompt()
    {
        QFETCH(bool, withoutLibrary);
        QFETCH(bool, rootWritable);
        QFETCH(int, mask);
        if (meridontest::isChildRun()) {
            const Outcome out = Driver(QString(), QString()).run({});
            QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
            QCOMPARE(out.exitStatus, 0);
            QCOMPARE(out.title, QStringLiteral("Database Installed"));
            QCOMPARE(out.boxes.size(), 1);
            QCOMPARE(out.boxes[0].text, reasonText("install the database in the selected location."));
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        if (withoutLibrary)
            QVERIFY(QDir(QStringLiteral("/Library")).removeRecursively());
        if (rootWritable)
            QCOMPARE(chmod("/", 0777), 0);
        const QList<DataFile> files = sampleDatabase(200000);
        QVERIFY(makeSource(besideBundle(), files, nobodyUid()));

        const mode_t savedMask = umask(static_cast<mode_t>(mask));
        const meridontest::ChildRun run = meridontest::runAsNobody({adminGroup()}, asNobody("grant"));
        umask(savedMask);
        QVERIFY2(run.ok, qPrintable(run.report));
        QCOMPARE(elevationRequests(), 1);
        for (const DataFile& f : files) {
            QVERIFY2(!QFile::exists(besideBundle() + "/" + f.path), qPrintable(f.path + " was not moved"));
            QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
        }
        if (withoutLibrary) {
            for (const QString& folder : {QStringLiteral("/Library"), QStringLiteral("/Library/Application Support")}) {
                const struct stat st = statOf(folder);
                QVERIFY2(S_ISDIR(st.st_mode), qPrintable(folder));
                QCOMPARE(st.st_mode & 07777, mode_t(0755));
                QCOMPARE(st.st_uid, uid_t(0));
            }
        }
        QCOMPARE(statOf(defaultDestination()).st_mode & 07777, mode_t(0775));
        QCOMPARE(systemPreference(), defaultDestination());
        if (!withoutLibrary)
            return;
        const QString preferences = QStringLiteral("/Library/Preferences/") + QString::fromUtf8(edition().preferenceDomain);
        QCOMPARE(statOf(QStringLiteral("/Library/Preferences")).st_mode & 07777, mode_t(0755));
        QCOMPARE(statOf(preferences + ".plist").st_mode & 07777, mode_t(0644));
        // Any other user finds the database with the bundle's defaults.
        const passwd* other = getpwnam("daemon");
        if (!other)
            QSKIP("no user daemon on this machine to read the preference");
        ProcessAsUser reader(other->pw_uid, other->pw_gid);
        reader.setWorkingDirectory(QStringLiteral("/"));
        reader.start(QCoreApplication::applicationDirPath() + "/defaults",
                     {QStringLiteral("read"), preferences, QString::fromUtf8(edition().preferenceKey)});
        QVERIFY2(reader.waitForFinished(60000), "waited for defaults read as another user");
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), defaultDestination() + "\n");
        QCOMPARE(reader.exitCode(), 0);
    }

    // Cancel, Escape or the window's close while the files are being moved
    // (the move held after the first file until the press is made): nothing
    // happens, the install goes on to its end, every file is in the
    // destination and the preference is written. Cancel comes back with the
    // result, and Finish ends the program.
    void closingRefusedDuringInstall_data()
    {
        QTest::addColumn<int>("press");
        QTest::newRow("Cancel") << int(Press::Cancel);
        QTest::newRow("Escape") << int(Press::Escape);
        QTest::newRow("window closed") << int(Press::CloseWindow);
    }

    void closingRefusedDuringInstall()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        QFETCH(int, press);
        QList<DataFile> files;
        for (int i = 0; i < 3; ++i)
            files << DataFile{QStringLiteral("many/f%1.%2").arg(i).arg(suffixes()[0]), 100, 0644};
        QVERIFY(makeSource(besideBundle(), files, getuid()));
        MoveGate gate;
        QVERIFY(gate.ready());

        const Outcome out = Driver(QString(), QString(), QString(), static_cast<Press>(press), [&] { gate.open(); }).run({});
        QVERIFY(!out.cancelDuringInstall);
        QVERIFY2(out.barWhenPressed >= 1 && out.barWhenPressed < files.size(), qPrintable(QString::number(out.barWhenPressed)));
        QVERIFY(out.shownAfterPress);
        QVERIFY(out.copyingAfterPress);
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        QVERIFY(out.cancelAfter);
        QCOMPARE(out.exitStatus, 0);
        for (const DataFile& f : files)
            QVERIFY2(QFile::exists(defaultDestination() + "/" + f.name()), qPrintable(f.name()));
        QCOMPARE(QDir(besideBundle() + "/many").entryList(QDir::Files), QStringList());
        QCOMPARE(systemPreference(), defaultDestination());
    }

    // Root installs into a folder that a user without rights owns (that
    // user's home), moving one file at a time. While the second file's move
    // is held, that user renames the new database folder and puts a link to
    // a root-only folder under its name: the held move still goes into the
    // folder the installer made, the install fails, nothing reaches the
    // root-only folder and nothing is recorded.
    void destinationSwappedForLink()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        QList<DataFile> files;
        for (int i = 0; i < 4; ++i)
            files << DataFile{QStringLiteral("f%1.%2").arg(i).arg(suffixes()[0]), 100, 0644};
        const QString source = kNobodyHome + "/Downloads/" + folderName();
        QVERIFY(QDir().mkpath(qEnvironmentVariable("HOME"))); // where the folder dialog opens
        QVERIFY(makeSource(source, files, nobodyUid()));
        const QString dest = kNobodyHome + "/" + folderName();
        const QString renamed = dest + ".old";
        const QString rootOnly = QStringLiteral("/root-only");
        QDir(rootOnly).removeRecursively();
        QVERIFY(QDir().mkdir(rootOnly));
        QCOMPARE(chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
        MoveGate gate;
        QVERIFY(gate.ready());

        QString swapped;
        const auto swap = [&] {
            ProcessAsUser user(nobodyUid(), getpwnam("nobody")->pw_gid);
            user.start(QStringLiteral("/bin/sh"),
                       {"-c", "\"$1\" \"$2\" \"$3\" && ln -s \"$4\" \"$2\"", "sh", gate.realTool(), dest, renamed, rootOnly});
            user.waitForFinished(60000);
            swapped = user.exitCode() == 0 ? QString() : QString::fromLocal8Bit(user.readAllStandardError());
            gate.open();
        };
        const Outcome out = Driver(dest, QString(), source, Press::Nothing, swap).run({});
        QVERIFY2(swapped.isEmpty(), qPrintable(swapped));
        QVERIFY2(!out.sourceRefused, qPrintable(out.sourceText));
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        QCOMPARE(out.title, QStringLiteral("Database was not installed"));
        QVERIFY2(out.subtitle.contains("The destination folder " + dest + " was renamed or replaced during the install."),
                 qPrintable(out.subtitle));
        QCOMPARE(QDir(rootOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(QFileInfo(dest).symLinkTarget(), rootOnly);
        // The first file and the one whose move was held are in the folder
        // the installer made; the others never left the source.
        QCOMPARE(QDir(renamed).entryList(QDir::Files).size(), 2);
        for (const DataFile& f : files) {
            const bool moved = QFile::exists(renamed + "/" + f.name());
            QCOMPARE(readAll(moved ? renamed + "/" + f.name() : source + "/" + f.path), contentOf(f));
            QCOMPARE(QFile::exists(source + "/" + f.path), !moved);
        }
        QCOMPARE(systemPreference(), QString());
    }

    void plantedInAnotherUsersFolder_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("link to a root-only file") << "link";
        QTest::newRow("named pipe") << "pipe";
    }

    // Root copies into a folder of another user, who has put a link to a
    // root-only file, or a pipe, under every data file's name: each data file
    // arrives as a file of its own, the root-only file keeps its data, mode
    // and owner, and nothing blocks.
    void plantedInAnotherUsersFolder()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        QFETCH(QString, planted);
        const QList<DataFile> files = sampleDatabase(100000);
        QVERIFY(makeSource(onUsbDisk(), files));
        const QString dest = kNobodyHome + "/" + folderName();
        QVERIFY(QDir().mkpath(dest));
        for (const QString& folder : {kNobodyHome, dest})
            QCOMPARE(chown(QFile::encodeName(folder).constData(), nobodyUid(), -1), 0);
        const QString secret = QStringLiteral("/root-secret");
        QVERIFY(writeFile(secret, "root's own\n", 0600, 0));
        for (const DataFile& f : files) {
            const QByteArray path = QFile::encodeName(dest + "/" + f.name());
            if (planted == "link")
                QCOMPARE(symlink(QFile::encodeName(secret).constData(), path.constData()), 0);
            else
                QCOMPARE(mkfifo(path.constData(), 0666), 0);
            QCOMPARE(lchown(path.constData(), nobodyUid(), -1), 0);
        }

        const Outcome out = Driver(dest, QString()).run({});
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        for (const DataFile& f : files) {
            struct stat arrived {};
            QCOMPARE(lstat(QFile::encodeName(dest + "/" + f.name()).constData(), &arrived), 0);
            QVERIFY2(S_ISREG(arrived.st_mode), qPrintable(f.name()));
            QCOMPARE(readAll(dest + "/" + f.name()), contentOf(f));
        }
        QCOMPARE(readAll(secret), QByteArray("root's own\n"));
        QCOMPARE(statOf(secret).st_mode & 07777, mode_t(0600));
        QCOMPARE(statOf(secret).st_uid, uid_t(0));
        QCOMPARE(systemPreference(), dest);
    }

    void sourceSwappedAfterScan_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("kind");
        for (bool move : {false, true}) {
            const char* mode = move ? "move" : "copy";
            QTest::addRow("%s: link to a root-only file", mode) << move << "link" << "a symbolic link";
            QTest::addRow("%s: named pipe", mode) << move << "pipe" << "a named pipe";
        }
    }

    // Root installs from a folder of another user, who replaces a data file
    // after the scan: the install stops at it and says so, no data of the
    // root-only file reaches the destination, nothing blocks, and nothing is
    // recorded.
    void sourceSwappedAfterScan()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        QFETCH(bool, move);
        QFETCH(QString, replacement);
        QFETCH(QString, kind);
        const QList<DataFile> files = sampleDatabase(100000);
        // Beside the bundle the files are moved (the same volume), from the USB disk copied.
        const QString source = move ? besideBundle() : onUsbDisk();
        QVERIFY(makeSource(source, files, nobodyUid()));
        const QString secret = QStringLiteral("/root-secret");
        QVERIFY(writeFile(secret, "root's own\n", 0600, 0));
        const QString swapped = source + "/" + files[1].path;

        Driver driver{QString(), QString()};
        QString swapFailure;
        driver.beforeInstall = [&] {
            const QByteArray path = QFile::encodeName(swapped);
            if (unlink(path.constData()) != 0
                || (replacement == "link" ? symlink(QFile::encodeName(secret).constData(), path.constData())
                                          : mkfifo(path.constData(), 0666)) != 0)
                swapFailure = QString::fromLocal8Bit(strerror(errno));
        };
        const Outcome out = driver.run({});
        QVERIFY2(swapFailure.isEmpty(), qPrintable(swapFailure));
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.exitStatus, 0);
        QCOMPARE(out.title, QStringLiteral("Database was not installed"));
        const QString subtitle = QString(out.subtitle).remove(QChar(0x200B));
        QVERIFY2(subtitle.contains("is no longer the file the source scan found: " + kind + " stands under its name now.")
                     && subtitle.contains(files[1].name()),
                 qPrintable(subtitle));
        QDirIterator it(defaultDestination(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            const QString entry = it.next();
            QVERIFY2(!it.fileInfo().isSymLink() && readAll(entry) != "root's own\n", qPrintable(entry));
        }
        QVERIFY(!QFileInfo::exists(defaultDestination() + "/" + files[1].name()));
        QCOMPARE(readAll(secret), QByteArray("root's own\n"));
        QCOMPARE(systemPreference(), QString());
    }

    // A whole volume chosen as the source by a user who is not root: the
    // volume's own folder that no user may list ("lost+found") is no part of
    // the database and the install goes ahead; an ordinary folder the user
    // may not list refuses the volume, and nothing is installed.
    void volumeChosenAsSource_data()
    {
        QTest::addColumn<bool>("lockedFolder");
        QTest::newRow("lost+found") << false;
        QTest::newRow("lost+found and a locked folder") << true;
    }

    void volumeChosenAsSource()
    {
        QFETCH(bool, lockedFolder);
        if (meridontest::isChildRun()) {
            const Outcome out = Driver(QString(), QString(), kUsbDisk).run({});
            if (lockedFolder) {
                QVERIFY(out.sourceRefused);
                QVERIFY2(out.sourceText.contains(kUsbDisk + "/private (Permission denied)"), qPrintable(out.sourceText));
                QVERIFY2(!out.sourceText.contains("lost+found"), qPrintable(out.sourceText));
            } else {
                QVERIFY2(!out.sourceRefused, qPrintable(out.sourceText));
                QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
                QCOMPARE(out.title, QStringLiteral("Database Installed"));
            }
            QCOMPARE(out.exitStatus, 0);
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = sampleDatabase(100000);
        QVERIFY(makeSource(kUsbDisk, files, nobodyUid()));
        QVERIFY(QDir().mkdir(kUsbDisk + "/lost+found"));
        QCOMPARE(chmod(QFile::encodeName(kUsbDisk + "/lost+found").constData(), 0700), 0);
        if (lockedFolder) {
            QVERIFY(QDir().mkdir(kUsbDisk + "/private"));
            QCOMPARE(chmod(QFile::encodeName(kUsbDisk + "/private").constData(), 0700), 0);
        }

        const meridontest::ChildRun run = meridontest::runAsNobody({adminGroup()}, asNobody("grant"));
        QVERIFY2(run.ok, qPrintable(run.report));
        for (const DataFile& f : files) {
            QCOMPARE(readAll(kUsbDisk + "/" + f.path), contentOf(f)); // copied from another volume
            if (lockedFolder)
                QVERIFY(!QFile::exists(defaultDestination() + "/" + f.name()));
            else
                QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
        }
        QCOMPARE(systemPreference(), lockedFolder ? QString() : defaultDestination());
    }

    // A folder of the database's name beside the bundle that holds only a
    // README (the data files come on another disk): the source page says no
    // data files were found there and offers "Find data files.."; the folder
    // the user finds with it is installed.
    void readmeOnlyBesideTheBundle()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        QVERIFY(makeSource(besideBundle(), {}));
        const QList<DataFile> files = sampleDatabase(300000);
        const QString found = kBackup + "/Disk 2/" + folderName();
        QVERIFY(makeSource(found, files));
        // The folder dialog opens in the home folder; one that does not exist
        // would be taken as a name typed into it.
        QVERIFY(QDir().mkpath(qEnvironmentVariable("HOME")));

        const Outcome out = Driver(QString(), QString(), found).run({});
        QCOMPARE(out.defaultSourceText, QString::fromUtf8(edition().noDataFilesText).arg(folderName()));
        QVERIFY(!out.defaultSourceContinue);
        QVERIFY(out.findShown);
        QVERIFY2(!out.sourceRefused, qPrintable(out.sourceText));
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        QCOMPARE(out.exitStatus, 0);
        for (const DataFile& f : files) {
            QCOMPARE(readAll(found + "/" + f.path), contentOf(f)); // copied from another volume
            QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
        }
        QVERIFY(QFile::exists(besideBundle() + "/README.txt"));
        QCOMPARE(systemPreference(), defaultDestination());
    }

    // The database folder, a folder of the start-up volume, mounted
    // read-only at "/Volumes/USB DISK": on the destination's file system,
    // but no tool can take the files out of it. They are copied, and the
    // source stays as it was.
    void readOnlySourceOnTheSameFileSystem()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QString apps = QStringLiteral("/Apps");
        const QList<DataFile> files = sampleDatabase(300000);
        QVERIFY(makeSource(apps + "/" + folderName(), files));
        const QByteArray usb = QFile::encodeName(kUsbDisk);
        QCOMPARE(mount(QFile::encodeName(apps).constData(), usb.constData(), nullptr, MS_BIND, nullptr), 0);
        struct Unmount {
            QByteArray at;
            ~Unmount() { umount2(at.constData(), MNT_DETACH); }
        } unmount{usb};
        QCOMPARE(mount(nullptr, usb.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        QCOMPARE(statOf(onUsbDisk()).st_dev, statOf(QStringLiteral("/Library/Application Support")).st_dev);

        const Outcome out = Driver(QString(), QString()).run({});
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        QCOMPARE(out.subtitle, QString::fromUtf8(edition().readyForUseText));
        QCOMPARE(out.exitStatus, 0);
        for (const DataFile& f : files) {
            QCOMPARE(readAll(onUsbDisk() + "/" + f.path), contentOf(f));
            QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
        }
        QCOMPARE(systemPreference(), defaultDestination());
    }

    // Sources that a rename cannot take whole, though the folders are
    // writable: a data file marked immutable, a data folder marked
    // append-only (both refuse even root), a data sub-folder that is a volume
    // of its own, a source reached through a bind mount of the destination's
    // file system (rename gives EXDEV). The files are copied, after the room
    // check: installed whole, and the source stays whole.
    void sourceThatCannotBeRenamed_data()
    {
        QTest::addColumn<QString>("odd");
        QTest::newRow("immutable data file") << "immutable file";
        QTest::newRow("append-only data folder") << "append-only folder";
        QTest::newRow("data sub-folder on another volume") << "volume";
        QTest::newRow("source through a bind mount") << "bind";
    }

    void sourceThatCannotBeRenamed()
    {
        QFETCH(QString, odd);
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = sampleDatabase(300000);
        const QString source = odd == "bind" ? onUsbDisk() : besideBundle();
        const QString made = odd == "bind" ? QStringLiteral("/Apps/") + folderName() : source;
        QVERIFY(makeSource(made, files));
        struct PutBack {
            QString file, folder;
            QByteArray mounted;
            ~PutBack()
            {
                setFlags(file, 0);
                setFlags(folder, 0);
                if (!mounted.isEmpty())
                    umount2(mounted.constData(), MNT_DETACH);
            }
        } putBack{source + "/" + files[0].path, source + "/index", QByteArray()};
        if (odd == "bind") {
            putBack.mounted = QFile::encodeName(kUsbDisk);
            QCOMPARE(mount("/Apps", putBack.mounted.constData(), nullptr, MS_BIND, nullptr), 0);
        } else if (odd == "volume") {
            putBack.mounted = QFile::encodeName(source + "/index");
            QVERIFY(mountTmpfs(source + "/index", "4m"));
            for (const DataFile& f : files) {
                if (f.path.startsWith("index/"))
                    QVERIFY(writeFile(source + "/" + f.path, contentOf(f), f.mode, 0));
            }
        } else {
            const bool file = odd == "immutable file";
            const int error = setFlags(file ? putBack.file : putBack.folder, file ? FS_IMMUTABLE_FL : FS_APPEND_FL);
            if (error == EOPNOTSUPP || error == ENOTTY)
                QSKIP(qPrintable("this kernel's overlay of / takes no immutable or append-only flag: "
                                 + QString::fromLocal8Bit(strerror(error))));
            QCOMPARE(error, 0);
        }

        const Outcome out = Driver(QString(), QString()).run({});
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        QCOMPARE(out.subtitle, QString::fromUtf8(edition().readyForUseText));
        QCOMPARE(out.exitStatus, 0);
        for (const DataFile& f : files) {
            QCOMPARE(readAll(source + "/" + f.path), contentOf(f));
            QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
        }
        QCOMPARE(systemPreference(), defaultDestination());
    }

    // Root on a machine without an administrators' group: root has the
    // rights, so no box says otherwise, and the location is recorded.
    void rootWithoutAdministratorsGroup()
    {
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        meridontest::SavedGroupFiles groupsPutBack;
        for (const char* name : {"admin", "sudo", "wheel"})
            QVERIFY2(meridontest::removeGroup(QString::fromLatin1(name)), name);
        const QList<DataFile> files = sampleDatabase(100000);
        QVERIFY(makeSource(besideBundle(), files));

        const Outcome out = Driver(QString(), QString()).run({});
        QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
        QCOMPARE(out.title, QStringLiteral("Database Installed"));
        QCOMPARE(out.exitStatus, 0);
        QCOMPARE(out.boxes.size(), 1);
        QCOMPARE(out.boxes[0].text, reasonText("make the database readable for all users."));
        for (const DataFile& f : files)
            QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
        QCOMPARE(systemPreference(), defaultDestination());
    }

    // An administrator who is not root installs from a folder of root's
    // (0755, files 0644) on the destination's file system: the move tool,
    // which runs with the user's rights, could not take the files out of it.
    // They are copied; the rights asked for to prepare the folder are given
    // up for the copy, so the preference asks again.
    void sourceTheUserMayNotChange()
    {
        if (meridontest::isChildRun()) {
            const Outcome out = Driver(QString(), QString()).run({});
            QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
            QCOMPARE(out.title, QStringLiteral("Database Installed"));
            QCOMPARE(out.subtitle, QString::fromUtf8(edition().readyForUseText));
            QCOMPARE(out.exitStatus, 0);
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        QList<DataFile> files = sampleDatabase(200000);
        for (DataFile& f : files)
            f.mode = 0644;
        QVERIFY(makeSource(besideBundle(), files, 0));
        QCOMPARE(chmod(QFile::encodeName(besideBundle()).constData(), 0755), 0);
        QCOMPARE(chmod(QFile::encodeName(besideBundle() + "/index").constData(), 0755), 0);

        const meridontest::ChildRun run = meridontest::runAsNobody({adminGroup()}, asNobody("grant"));
        QVERIFY2(run.ok, qPrintable(run.report));
        QCOMPARE(elevationRequests(), 2);
        for (const DataFile& f : files) {
            QCOMPARE(readAll(besideBundle() + "/" + f.path), contentOf(f));
            QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
        }
        QCOMPARE(systemPreference(), defaultDestination());
    }

    // Rights refused for the preference: the database is in place, the page
    // says it is not available, and Finish ends the program with 0.
    void rightsRefusedAtPreference()
    {
        const QString dest = kBackup + "/mine/" + folderName();
        if (meridontest::isChildRun()) {
            const Outcome out = Driver(dest, QString()).run({"Continue", "OK"});
            QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
            QCOMPARE(out.title, QStringLiteral("Database was installed, but is not available"));
            QCOMPARE(out.subtitle, QStringLiteral("System-wide preferences could not be set"));
            QCOMPARE(out.result, int(QDialog::Accepted));
            QCOMPARE(out.exitStatus, 0);
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = sampleDatabase(200000);
        QVERIFY(makeSource(besideBundle(), files, nobodyUid()));
        QVERIFY(QDir().mkpath(kBackup + "/mine"));
        QCOMPARE(chown(QFile::encodeName(kBackup + "/mine").constData(), nobodyUid(), -1), 0);

        const meridontest::ChildRun run = meridontest::runAsNobody({}, asNobody("cancel"));
        QVERIFY2(run.ok, qPrintable(run.report));
        QCOMPARE(elevationRequests(), 1);
        for (const DataFile& f : files)
            QCOMPARE(readAll(dest + "/" + f.name()), contentOf(f));
        QCOMPARE(systemPreference(), QString());
        QCOMPARE(statOf(dest).st_mode & 07777, mode_t(0755));
        if (edition().perUserFlagKey) {
            const std::optional<maclinux::PrefValue> flag = perUserFlag(kNobodyHome);
            QVERIFY(flag);
            QCOMPARE(flag->integer, 1LL);
        } else {
            QVERIFY(!QFile::exists(kNobodyHome + "/Library/Preferences/com.quorv.Meridon.plist"));
        }
    }

    void rightsRefusedDuringPreparation_data()
    {
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("othersInstall"); // the default destination holds another user's install
        QTest::newRow("default destination") << QString() << " was not able to access the selected location." << false;
        QTest::newRow("another user's install") << QString() << " was not able to access the selected location." << true;
        QTest::newRow("volume of root") << kBackup + "/" + folderName() << " was not able to write the database to the selected location." << false;
    }

    // Rights refused while the folder is prepared: the composed text, no file touched.
    void rightsRefusedDuringPreparation()
    {
        QFETCH(QString, dest);
        QFETCH(QString, failure);
        QFETCH(bool, othersInstall);
        if (meridontest::isChildRun()) {
            const Outcome out = Driver(dest, QString()).run({"Continue", "OK"});
            QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
            QCOMPARE(out.title, QStringLiteral("Database was not installed"));
            QCOMPARE(out.subtitle, installerName() + failure);
            QCOMPARE(out.boxes.size(), 2);
            QCOMPARE(out.boxes[1].text, reasonText("install the database in the selected location."));
            QCOMPARE(out.exitStatus, 0);
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QList<DataFile> files = sampleDatabase(200000);
        QVERIFY(makeSource(besideBundle(), files, nobodyUid()));
        uid_t other = 0;
        const DataFile othersFile = sampleDatabase(1000).first();
        if (othersInstall) {
            QVERIFY(meridontest::addUser(QStringLiteral("meridon-first")));
            other = getpwnam("meridon-first")->pw_uid;
            QVERIFY(makeSource(defaultDestination(), {othersFile}, other));
            for (const QString& folder : {kResourceParent, defaultDestination()}) {
                QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0775), 0);
                QCOMPARE(chown(QFile::encodeName(folder).constData(), folder == kResourceParent ? 0 : other, adminGroup()), 0);
            }
        }

        const meridontest::ChildRun run = meridontest::runAsNobody({}, asNobody("cancel"));
        QVERIFY2(run.ok, qPrintable(run.report));
        QCOMPARE(elevationRequests(), 1);
        for (const DataFile& f : files)
            QCOMPARE(readAll(besideBundle() + "/" + f.path), contentOf(f));
        QCOMPARE(systemPreference(), QString());
        if (othersInstall) {
            QCOMPARE(statOf(defaultDestination()).st_uid, other);
            QCOMPARE(readAll(defaultDestination() + "/" + othersFile.name()), contentOf(othersFile));
        }
    }

    // A machine without "admin", "sudo" or "wheel": a user who is not root
    // goes on past the notice, is granted rights and installs; the folders
    // go to the user with the group they were made with, as on a first
    // install where the group exists. A second install into the same folder
    // asks only for the preference.
    void noAdministratorsGroupTwice()
    {
        if (meridontest::isChildRun()) {
            const Outcome out = Driver(QString(), QString()).run({"Continue", "OK"});
            QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
            QCOMPARE(out.title, QStringLiteral("Database Installed"));
            QCOMPARE(out.exitStatus, 0);
            QCOMPARE(out.boxes.size(), 2);
            QCOMPARE(out.boxes[0].answer, QStringLiteral("Continue"));
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        meridontest::SavedGroupFiles groupsPutBack;
        for (const char* name : {"admin", "sudo", "wheel"})
            QVERIFY2(meridontest::removeGroup(QString::fromLatin1(name)), name);

        for (int round = 1; round <= 2; ++round) {
            // Another size each time, so that the second install's files are told from the first's.
            const QList<DataFile> files = sampleDatabase(100000 * round);
            QVERIFY(makeSource(besideBundle(), files, nobodyUid()));
            QFile::remove(QString::fromLatin1(kRecord));

            const meridontest::ChildRun run = meridontest::runAsNobody({}, asNobody("grant"));
            QVERIFY2(run.ok, qPrintable(QStringLiteral("install %1: ").arg(round) + run.report));
            QCOMPARE(elevationRequests(), 1);
            for (const DataFile& f : files)
                QCOMPARE(readAll(defaultDestination() + "/" + f.name()), contentOf(f));
            const struct stat parent = statOf(kResourceParent);
            QCOMPARE(parent.st_uid, uid_t(0));
            QCOMPARE(parent.st_gid, gid_t(0));
            QCOMPARE(parent.st_mode & 07777, mode_t(0775));
            const struct stat dest = statOf(defaultDestination());
            QCOMPARE(dest.st_uid, nobodyUid());
            QCOMPARE(dest.st_gid, gid_t(0));
            QCOMPARE(dest.st_mode & 07777, mode_t(0775));
            QCOMPARE(systemPreference(), defaultDestination());
        }
    }

    // A member of the group admin installs; then a user outside it installs
    // the same edition over that install. The folder, ready but another
    // user's, is handed to the second user with rights before the move, and
    // ends as the first install left it for the first user: the user's, group
    // admin, mode 0775, with the second user's files.
    void secondUserOverFirstUsersInstall()
    {
        const bool second = getuid() == nobodyUid();
        if (meridontest::isChildRun()) {
            const Outcome out = Driver(QString(), QString()).run(second ? QStringList{"Continue", "OK"} : QStringList{});
            QVERIFY2(out.reachedResult, qPrintable(out.subtitle));
            QCOMPARE(out.title, QStringLiteral("Database Installed"));
            QCOMPARE(out.exitStatus, 0);
            QCOMPARE(out.boxes.size(), second ? 2 : 1);
            QCOMPARE(out.boxes.last().text, reasonText("install the database in the selected location."));
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with its volumes");
        const QString firstUser = QStringLiteral("meridon-first");
        QVERIFY(meridontest::addUser(firstUser));
        const passwd* first = getpwnam("meridon-first");
        QVERIFY(first);
        const uid_t firstUid = first->pw_uid;
        const QString firstHome = QStringLiteral("/tmp/first-home");
        QDir(firstHome).removeRecursively();
        QVERIFY(QDir().mkpath(firstHome));
        QCOMPARE(chown(QFile::encodeName(firstHome).constData(), firstUid, -1), 0);
        QProcessEnvironment firstEnv = asNobody("grant");
        firstEnv.insert(QStringLiteral("HOME"), firstHome);

        const QList<DataFile> firstFiles = sampleDatabase(100000);
        QVERIFY(makeSource(besideBundle(), firstFiles, firstUid));
        meridontest::ChildRun run = meridontest::runAsUser("meridon-first", {adminGroup()}, firstEnv);
        QVERIFY2(run.ok, qPrintable("first install: " + run.report));
        QCOMPARE(statOf(defaultDestination()).st_uid, firstUid);

        const QList<DataFile> secondFiles = sampleDatabase(200000);
        QVERIFY(makeSource(besideBundle(), secondFiles, nobodyUid()));
        QFile::remove(QString::fromLatin1(kRecord));
        run = meridontest::runAsNobody({}, asNobody("grant"));
        QVERIFY2(run.ok, qPrintable("second install: " + run.report));
        QCOMPARE(elevationRequests(), 1);
        for (const DataFile& f : secondFiles) {
            const QString path = defaultDestination() + "/" + f.name();
            QCOMPARE(readAll(path), contentOf(f));
            QCOMPARE(statOf(path).st_uid, nobodyUid());
        }
        const struct stat dest = statOf(defaultDestination());
        QCOMPARE(dest.st_uid, nobodyUid());
        QCOMPARE(dest.st_gid, adminGroup());
        QCOMPARE(dest.st_mode & 07777, mode_t(0775));
        QCOMPARE(systemPreference(), defaultDestination());
    }
};

// The volumes an install meets; the screenshots stay in the build folder.
static meridontest::PrivateRoot withVolumes()
{
    meridontest::PrivateRoot root{{"/Volumes/USB DISK", "/Volumes/Backup", "/Volumes/Small:1m"}, {}, {}};
    const QString build = qEnvironmentVariable("MERIDON_BINARY_DIR");
    if (!build.isEmpty() && QDir().mkpath(build + "/screenshots"))
        root.keep << build + "/screenshots";
    return root;
}

MERIDON_PRIVATE_ROOT_TEST_MAIN(EndToEndTest, withVolumes())

#include "tst_endtoend.moc"
