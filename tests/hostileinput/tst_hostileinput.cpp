// The installer's entries fed with hostile input: folder and file names with
// blanks, quotes, line ends, leading dashes, bytes that are not UTF-8 and
// names at the system's length limits; data files named like options; a
// source folder with symbolic-link loops or parts that cannot be read; a
// destination that is a file or holds links under the data files' names;
// data files whose names the destination takes for one; and preferences
// files that are damaged or no property list at all. Each entry
// either does its work or says clearly why not, and leaves every file as it
// was. The real components run: the size scan thread, the destination
// check, the copy thread, the preference readers and writers, the
// `defaults` program, the wizard at start and the dynamic-library layer.
// Cases that need "/Library/Preferences" run again in a private overlay of
// the root file system (tests/support/private-root).
#include "MacOnLinux/Preferences.h"
#include "MacPlatform/MacDefaultSettings.h"
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacSpecific/TRNV/CopyThread.h"
#include "MacSpecific/TRNV/DestinationNames.h"
#include "MacSpecific/TRNV/PickDestPage.h"
#include "MacSpecific/TRNV/SizeThread.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "TreeSnapshot.h"
#include "ZKComputeControl/DfProcess.h"
#include "ZKCore/UnixOnly/DLL2linuxSO.h"
#include "tests/support/DeepPlist.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/SetupTestSupport.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWizard>
#include <QtTest>

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const QString kMoveText = QStringLiteral("The files will be moved to the selected location.");
const char kDomain[] = "com.quorv.HostileTest";
const char kKey[] = "KLBFullDatabasePath";

// The outcome of one copy thread run, as its signals told it.
struct CopyRun {
    int lastCode = 1;
    QString lastText;
    int copied = 0;
};

CopyRun runCopyThread(const QString& destination)
{
    CopyRun run;
    QMutex mutex;
    CopyThread thread(nullptr, PinnedFolder(destination));
    QObject::connect(&thread, &CopyThread::copyResult, &thread, [&](int code, const QString& text) {
        QMutexLocker lock(&mutex);
        run.lastCode = code;
        run.lastText = text;
    }, Qt::DirectConnection);
    QObject::connect(&thread, &CopyThread::copiedFile, &thread, [&](int done) {
        QMutexLocker lock(&mutex);
        run.copied = done;
    }, Qt::DirectConnection);
    thread.start();
    thread.wait();
    return run;
}

// The size scan thread on folder: the data files it found and the total it reported.
struct ScanRun {
    bool reported = false;
    quint64 total = 0;
    QList<QFileInfo> files;
    QList<FileIdentity> identities;
    QStringList unreadable;
};

ScanRun runScan(const QString& folder)
{
    ScanRun scan;
    SizeThread thread(nullptr, folder);
    QSignalSpy spy(&thread, &SizeThread::pathSize);
    thread.start();
    thread.wait();
    if (spy.size() == 1) {
        scan.reported = true;
        scan.total = spy.at(0).at(1).value<quint64>();
    }
    scan.files = thread.foundFiles();
    scan.identities = thread.foundIdentities();
    scan.unreadable = thread.unreadable();
    return scan;
}

// The scan's files become the wizard's list, as the source page hands them on.
void useScan(const ScanRun& scan)
{
    sResultList = scan.files;
    sResultIdentities = scan.identities;
}

// Runs work as a user without root's right to read and change any folder.
// Root's right is dropped in a thread of its own (capabilities belong to a
// thread), which the threads and processes it starts inherit; the rest of
// the test keeps it. False when the right could not be dropped.
bool withoutOverride(const std::function<void()>& work)
{
    bool dropped = false;
    std::thread user([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            return;
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            data[cap / 32].effective &= ~(1u << (cap % 32));
        if (syscall(SYS_capset, &header, data) != 0)
            return;
        dropped = true;
        work();
    });
    user.join();
    return dropped;
}

ScanRun runScanAsUser(const QString& folder)
{
    ScanRun scan;
    withoutOverride([&] { scan = runScan(folder); });
    return scan;
}

QByteArray readBytes(const QByteArray& path)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QByteArray& path, const QByteArray& content)
{
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    return close(fd) == 0 && ok;
}

// Removes a file, link, pipe or empty folder, if there is one.
void removeEntry(const QByteArray& path)
{
    if (unlink(path.constData()) != 0)
        rmdir(path.constData());
}

bool makeFolder(const QByteArray& path)
{
    return mkdir(path.constData(), 0755) == 0;
}

// The names of the files in a scan's list, sorted.
QStringList fileNames(const QList<QFileInfo>& files)
{
    QStringList names;
    for (const QFileInfo& file : files)
        names << file.fileName();
    names.sort();
    return names;
}

// The names a user can give folders and files that the installer must take as they are.
void addHostileNames()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("move");
    const QList<QPair<const char*, QByteArray>> names = {
        {"blanks", "Data  Base "},
        {"quotes", "it's \"quoted\" `here`"},
        {"line ends", "first\nsecond\r"},
        {"leading dash", "-rf"},
        {"double dash", "--help"},
        {"shell characters", "$(touch x); *?[a] & | > <"},
        {"255 bytes", QByteArray(255, 'n')},
    };
    for (const auto& name : names) {
        QTest::newRow(QByteArray(name.first).append(", copy").constData()) << name.second << false;
        QTest::newRow(QByteArray(name.first).append(", move").constData()) << name.second << true;
    }
}

} // namespace

class HostileInputTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QTemporaryDir m_home;
    int m_case = 0;

    // A fresh folder for one case.
    QByteArray caseFolder()
    {
        const QByteArray folder = QFile::encodeName(m_dir.path()) + "/case" + QByteArray::number(++m_case);
        if (!makeFolder(folder))
            qFatal("cannot make %s", folder.constData());
        return folder;
    }

    // Runs the `defaults` program beside the test program with this test's
    // HOME; the arguments go to it byte for byte.
    static int defaults(const QList<QByteArray>& arguments, const QString& home, QByteArray* err = nullptr,
                        QByteArray* out = nullptr)
    {
        QTemporaryDir io;
        const QByteArray outPath = QFile::encodeName(io.filePath("out"));
        const QByteArray errPath = QFile::encodeName(io.filePath("err"));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const QByteArray program = QFile::encodeName(QCoreApplication::applicationDirPath() + "/defaults");
        std::vector<char*> argv{const_cast<char*>(program.constData())};
        for (const QByteArray& a : arguments)
            argv.push_back(const_cast<char*>(a.constData()));
        argv.push_back(nullptr);
        std::vector<QByteArray> environment{"HOME=" + QFile::encodeName(home)};
        for (char** e = environ; *e; ++e) {
            if (strncmp(*e, "HOME=", 5) != 0)
                environment.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (QByteArray& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        QFile errFile(QFile::decodeName(errPath));
        QFile outFile(QFile::decodeName(outPath));
        if (err && errFile.open(QIODevice::ReadOnly))
            *err = errFile.readAll();
        if (out && outFile.open(QIODevice::ReadOnly))
            *out = outFile.readAll();
        return WEXITSTATUS(status);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }

    // The folders hold names Qt cannot remove (not UTF-8, paths beyond the limit).
    void cleanupTestCase() { QVERIFY(removeTree(QFile::encodeName(m_dir.path()))); }

    void init()
    {
        sResultList.clear();
        sResultIdentities.clear();
        sCopyFiles = false;
    }

    // A source folder and a destination folder with the same hostile name,
    // data files named after it: the scan finds them, the destination check
    // accepts the folder, and the copy thread moves or copies them whole.
    void hostileFolderAndFileNames_data() { addHostileNames(); }
    void hostileFolderAndFileNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, move);
        const QByteArray base = caseFolder();
        const QByteArray stem = name.left(200);
        const QByteArray source = base + "/src/" + name;
        const QByteArray destination = base + "/dst/" + name + "/DOVO300";
        QVERIFY(makeFolder(base + "/src") && makeFolder(source) && makeFolder(source + "/" + name));
        QVERIFY(makeFolder(base + "/dst") && makeFolder(base + "/dst/" + name) && makeFolder(destination));
        QVERIFY(writeBytes(source + "/" + stem + ".mrentry", "entry of " + name));
        QVERIFY(writeBytes(source + "/" + name + "/" + stem + ".mrindex", "index"));
        QVERIFY(writeBytes(source + "/" + stem + ".txt", "not a data file"));
        const TreeSnapshot before = snapshotTree(base + "/src");

        const ScanRun scan = runScan(QFile::decodeName(source));
        QVERIFY(scan.reported);
        QCOMPARE(scan.files.size(), 2);
        QCOMPARE(scan.total, quint64(9 + name.size() + 5));
        QCOMPARE(snapshotTree(base + "/src"), before);

        useScan(scan);
        QWizard wizard;
        auto* page = new PickDestPage;
        wizard.setPage(kPickDestPageId, page);
        wizard.setField("path", QFile::decodeName(destination));
        QVERIFY(page->validatePage());
        QCOMPARE(page->subTitle(), kMoveText);
        // Its free-space query on another volume: df reads the folder as a path.
        CDfProcess df;
        df.Run(QFile::decodeName(destination));
        QVERIFY(df.TotalAvailable() > 0);

        sCopyFiles = move;
        const CopyRun run = runCopyThread(QFile::decodeName(destination));
        QVERIFY2(run.lastCode == 0, qPrintable(run.lastText));
        QCOMPARE(run.copied, 2);
        TreeSnapshot expected;
        expected.insert(stem + ".mrentry", "file:entry of " + name);
        expected.insert(stem + ".mrindex", "file:index");
        QCOMPARE(snapshotTree(destination), expected);
        TreeSnapshot sourceAfter = before;
        if (move) {
            sourceAfter.remove(name + "/" + stem + ".mrentry");
            sourceAfter.remove(name + "/" + name + "/" + stem + ".mrindex");
        }
        QCOMPARE(snapshotTree(base + "/src"), sourceAfter);
    }

    // Names that are not UTF-8 cannot pass through Qt's file names (they
    // come back with replacement characters, which may name another entry:
    // here a link beside the folder, to a folder outside the source). The
    // scan takes no file under such a name and names each such entry, so
    // the source page refuses the folder; the file outside is never listed.
    // A source folder itself so named is not found; a destination so named
    // cannot be opened. Nothing changes.
    void namesNotInUtf8()
    {
        const QByteArray base = caseFolder();
        const QByteArray source = base + "/DOVO300";
        QVERIFY(makeFolder(source) && makeFolder(source + "/d\xff") && makeFolder(base + "/outside"));
        QVERIFY(writeBytes(source + "/d\xff/x.mrentry", "inside"));
        QVERIFY(writeBytes(base + "/outside/x.mrentry", "outside"));
        QCOMPARE(symlink("../outside", (source + "/d\xef\xbf\xbd").constData()), 0);
        QVERIFY(writeBytes(source + "/caf\xe9.mrentry", "bb"));
        QVERIFY(writeBytes(source + "/good.mrindex", "good"));
        const QByteArray name = "caf\xe9 \xff\xfe";
        QVERIFY(makeFolder(base + "/" + name));
        QVERIFY(writeBytes(base + "/" + name + "/a.mrentry", "aaaa"));
        QVERIFY(makeFolder(base + "/dest"));
        const TreeSnapshot before = snapshotTree(base);

        const ScanRun scan = runScan(QFile::decodeName(source));
        QVERIFY(scan.reported);
        const QString shown = QFile::decodeName(source);
        // The look-alike link leads to a folder: named too, since links are not followed.
        QCOMPARE(scan.unreadable, (QStringList{shown + "/caf\\xE9.mrentry (name not in UTF-8)",
                                               shown + "/d\\xFF (name not in UTF-8)",
                                               shown + "/d\uFFFD (a link to a folder, which is not followed)"}));
        QCOMPARE(fileNames(scan.files), QStringList{"good.mrindex"});

        const ScanRun folder = runScan(QFile::decodeName(base + "/" + name));
        QVERIFY(folder.reported);
        QCOMPARE(folder.files.size(), 0);

        for (bool move : {false, true}) {
            useScan(scan);
            sCopyFiles = move;
            const CopyRun run = runCopyThread(QFile::decodeName(base + "/" + name));
            QCOMPARE(run.lastCode, -100);
            QVERIFY2(run.lastText.endsWith(" could not be opened: No such file or directory"), qPrintable(run.lastText));
        }
        QCOMPARE(snapshotTree(base), before);
    }

    // Folders the scan cannot list: it names each with the reason, so the
    // source page refuses the folder rather than install part of it.
    void unreadableSourceFolders_data()
    {
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("no permission") << QByteArray("Permission denied");
        QTest::newRow("path over the limit") << QByteArray("File name too long");
    }
    void unreadableSourceFolders()
    {
        QFETCH(QByteArray, reason);
        const QByteArray base = caseFolder();
        const QByteArray source = base + "/DOVO300";
        QVERIFY(makeFolder(source));
        QVERIFY(writeBytes(source + "/a.mrentry", "aaaa"));
        QByteArray unreadable;
        if (reason == "Permission denied") {
            unreadable = source + "/locked";
            QVERIFY(makeFolder(unreadable));
            QVERIFY(writeBytes(unreadable + "/b.mrindex", "bb"));
            QCOMPARE(chmod(unreadable.constData(), 0), 0);
        } else {
            QList<QByteArray> deep;
            for (int i = 0; i < 21; ++i)
                deep << QByteArray(200, char('a' + i));
            QVERIFY(writeDeepFile(source, deep, "far.mrentry", "far"));
            unreadable = source;
            for (const QByteArray& c : deep) {
                unreadable += "/" + c;
                if (unreadable.size() > 4095)
                    break;
            }
        }
        const TreeSnapshot before = snapshotTree(base);

        const ScanRun scan = runScanAsUser(QFile::decodeName(source));
        QCOMPARE(snapshotTree(base), before);
        chmod((source + "/locked").constData(), 0755); // for the clean-up
        QVERIFY(scan.reported);
        QCOMPARE(scan.unreadable, QStringList{QFile::decodeName(unreadable + " (" + reason + ")")});
        QCOMPARE(fileNames(scan.files), QStringList{"a.mrentry"});
    }

    // A whole volume chosen as the source: the folders a volume keeps at its
    // root for itself are left out, readable or not, and refuse nothing;
    // every other folder the scan cannot list still refuses the source, a
    // folder of such a name below the root included.
    void volumeOwnFolders_data()
    {
        QTest::addColumn<QByteArrayList>("locked");   // folders no user may list, each holding a data file
        QTest::addColumn<QByteArrayList>("readable"); // folders anyone may list, each holding a data file
        QTest::addColumn<QByteArrayList>("refused");  // what the scan reports it could not read
        QTest::addColumn<QStringList>("files");     // the data files found, below the volume
        QTest::newRow("lost+found") << QByteArrayList{"lost+found"} << QByteArrayList() << QByteArrayList()
                                    << QStringList{"a.mrentry"};
        QTest::newRow("a Mac volume's own folders")
            << QByteArrayList{".Trashes", ".Spotlight-V100", ".fseventsd"}
            << QByteArrayList{".TemporaryItems", ".DocumentRevisions-V100"} << QByteArrayList() << QStringList{"a.mrentry"};
        QTest::newRow("an ordinary locked folder beside lost+found")
            << QByteArrayList{"lost+found", "private"} << QByteArrayList() << QByteArrayList{"private"}
            << QStringList{"a.mrentry"};
        QTest::newRow("lost+found below the root")
            << QByteArrayList{"sub/lost+found"} << QByteArrayList{"sub"} << QByteArrayList{"sub/lost+found"}
            << QStringList{"a.mrentry", "sub/x.mrentry"};
        QTest::newRow("a readable .Trashes below the root")
            << QByteArrayList() << QByteArrayList{"sub", "sub/.Trashes"} << QByteArrayList()
            << QStringList{"a.mrentry", "sub/.Trashes/x.mrentry", "sub/x.mrentry"};
    }
    void volumeOwnFolders()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT(meridontest::PrivateRoot{{"/Volumes/Data"}, {}, {}});
        QFETCH(QByteArrayList, locked);
        QFETCH(QByteArrayList, readable);
        QFETCH(QByteArrayList, refused);
        QFETCH(QStringList, files);
        const QByteArray volume = "/Volumes/Data";
        QVERIFY(writeBytes(volume + "/a.mrentry", "aaaa"));
        for (const QByteArray& folder : readable + locked) {
            QVERIFY(makeFolder(volume + "/" + folder));
            QVERIFY(writeBytes(volume + "/" + folder + "/x.mrentry", "x"));
        }
        for (const QByteArray& folder : locked)
            QCOMPARE(chmod((volume + "/" + folder).constData(), 0), 0);

        const ScanRun scan = runScanAsUser(QFile::decodeName(volume));
        QVERIFY(scan.reported);
        QStringList expectedRefusals;
        for (const QByteArray& folder : refused)
            expectedRefusals << QFile::decodeName(volume + "/" + folder) + " (Permission denied)";
        QCOMPARE(scan.unreadable, expectedRefusals);
        QStringList found;
        for (const QFileInfo& file : scan.files)
            found << file.absoluteFilePath().mid(volume.size() + 1);
        found.sort();
        QCOMPARE(found, files);
    }

    // Data files whose names the tools could take for options are moved or
    // copied as files, and nothing else is touched.
    void optionLikeDataFileNames_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("copy") << false;
        QTest::newRow("move") << true;
    }
    void optionLikeDataFileNames()
    {
        QFETCH(bool, move);
        const QByteArray base = caseFolder();
        const QByteArray source = base + "/DOVO300";
        const QByteArray destination = base + "/dest";
        QVERIFY(makeFolder(source) && makeFolder(destination));
        const QList<QByteArray> names = {"-rf.mrentry", "--help.mrindex", "-.mrkentry",
                                         "--target-directory=x.mrkindex", "-t.mrentry", "--suffix=~.mrindex"};
        TreeSnapshot expected;
        for (const QByteArray& name : names) {
            QVERIFY(writeBytes(source + "/" + name, "content of " + name));
            expected.insert(name, "file:content of " + name);
        }
        const ScanRun scan = runScan(QFile::decodeName(source));
        QCOMPARE(scan.files.size(), names.size());

        useScan(scan);
        sCopyFiles = move;
        const CopyRun run = runCopyThread(QFile::decodeName(destination));
        QVERIFY2(run.lastCode == 0, qPrintable(run.lastText));
        QCOMPARE(snapshotTree(destination), expected);
        QCOMPARE(snapshotTree(source), move ? TreeSnapshot() : expected);
        // Nothing appeared beside them (no "x" folder, no backup copies).
        QCOMPARE(snapshotTree(base).keys().size(), expected.size() * (move ? 1 : 2) + 2);
    }

    // A destination that already holds, under a data file's name, a link
    // or another entry that is not a plain file of its own (a reinstall
    // over a tampered folder): the data file takes that name's place, and
    // the file behind it stays as it was.
    void entriesInTheDestination_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<bool>("move");
        for (const char* kind : {"link to a file outside", "link to a folder outside", "dangling link",
                                 "hard link to a file outside", "named pipe"}) {
            QTest::newRow(QByteArray(kind).append(", copy").constData()) << QByteArray(kind) << false;
            QTest::newRow(QByteArray(kind).append(", move").constData()) << QByteArray(kind) << true;
        }
    }
    void entriesInTheDestination()
    {
        QFETCH(QByteArray, kind);
        QFETCH(bool, move);
        const QByteArray base = caseFolder();
        QVERIFY(makeFolder(base + "/DOVO300") && makeFolder(base + "/DOVO300/sub"));
        QVERIFY(writeBytes(base + "/DOVO300/sub/a.mrentry", "new data"));
        QVERIFY(writeBytes(base + "/DOVO300/b.mrindex", "b"));
        QVERIFY(makeFolder(base + "/outside") && makeFolder(base + "/outside/folder"));
        QVERIFY(writeBytes(base + "/outside/file", "not to be touched"));
        QVERIFY(makeFolder(base + "/dest"));
        const QByteArray entry = base + "/dest/a.mrentry";
        if (kind == "link to a file outside")
            QCOMPARE(symlink((base + "/outside/file").constData(), entry.constData()), 0);
        else if (kind == "link to a folder outside")
            QCOMPARE(symlink("../outside/folder", entry.constData()), 0);
        else if (kind == "dangling link")
            QCOMPARE(symlink("../outside/new", entry.constData()), 0);
        else if (kind == "hard link to a file outside")
            QCOMPARE(link((base + "/outside/file").constData(), entry.constData()), 0);
        else
            QCOMPARE(mkfifo(entry.constData(), 0644), 0);
        const TreeSnapshot before = snapshotTree(base);

        useScan(runScan(QFile::decodeName(base + "/DOVO300")));
        QCOMPARE(sResultList.size(), 2);
        sCopyFiles = move;
        const CopyRun run = runCopyThread(QFile::decodeName(base + "/dest"));
        QVERIFY2(run.lastCode == 0, qPrintable(run.lastText));
        QCOMPARE(run.copied, 2);

        TreeSnapshot expected = before;
        expected.insert("dest/a.mrentry", "file:new data");
        expected.insert("dest/b.mrindex", "file:b");
        if (move) {
            expected.remove("DOVO300/sub/a.mrentry");
            expected.remove("DOVO300/b.mrindex");
        }
        QCOMPARE(snapshotTree(base), expected);
    }

    // Copying, a link under a data file's name in a folder the installer
    // cannot change: the copy tool, which removes what stands under the name
    // itself, takes the link away with the rights it runs with (root's here,
    // the tools being started afresh; a user's own rights would make it fail)
    // and makes a file of its own. Nothing is written through the link.
    void entryThatCannotBeReplaced()
    {
        const QByteArray base = caseFolder();
        QVERIFY(makeFolder(base + "/DOVO300") && makeFolder(base + "/outside") && makeFolder(base + "/dest"));
        QVERIFY(writeBytes(base + "/DOVO300/a.mrentry", "new data"));
        QVERIFY(writeBytes(base + "/outside/file", "not to be touched"));
        QCOMPARE(symlink("../outside/file", (base + "/dest/a.mrentry").constData()), 0);
        QCOMPARE(chmod((base + "/dest").constData(), 0555), 0);

        useScan(runScan(QFile::decodeName(base + "/DOVO300")));
        sCopyFiles = false;
        CopyRun run;
        const bool asUser = withoutOverride([&] { run = runCopyThread(QFile::decodeName(base + "/dest")); });
        chmod((base + "/dest").constData(), 0755);
        QVERIFY(asUser);
        QVERIFY2(run.lastCode == 0, qPrintable(run.lastText));
        QCOMPARE(run.copied, 1);
        struct stat arrived;
        QCOMPARE(lstat((base + "/dest/a.mrentry").constData(), &arrived), 0);
        QVERIFY(S_ISREG(arrived.st_mode));
        QCOMPARE(readBytes(base + "/dest/a.mrentry"), QByteArray("new data"));
        QCOMPARE(readBytes(base + "/outside/file"), QByteArray("not to be touched"));
    }

    // Data files from two sub-folders whose names differ only in case or
    // Unicode form: a folder that tells them apart (ext4, tmpfs) takes both;
    // exact names clash anywhere, and nothing is touched then.
    void namesTheDestinationTellsApart_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("move");
        const QList<QPair<const char*, QPair<QByteArray, QByteArray>>> pairs = {
            {"exact names", {"Data.mrentry", "Data.mrentry"}},
            {"letter case", {"Data.mrentry", "data.mrentry"}},
            {"Unicode form", {"caf\xc3\xa9.mrentry", "cafe\xcc\x81.mrentry"}},
        };
        for (const auto& pair : pairs) {
            for (bool move : {false, true}) {
                QTest::newRow(QByteArray(pair.first).append(move ? ", move" : ", copy").constData())
                    << pair.second.first << pair.second.second << move;
            }
        }
    }
    void namesTheDestinationTellsApart()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, move);
        const QByteArray base = caseFolder();
        const QByteArray source = base + "/DOVO300";
        QVERIFY(makeFolder(source) && makeFolder(source + "/one") && makeFolder(source + "/two"));
        QVERIFY(writeBytes(source + "/one/" + first, "first"));
        QVERIFY(writeBytes(source + "/two/" + second, "second"));
        QVERIFY(makeFolder(base + "/dest"));
        const TreeSnapshot before = snapshotTree(base);
        const NameRules rules = nameRulesOf(QFile::decodeName(base + "/dest"));
        QCOMPARE(snapshotTree(base), before); // the probe leaves nothing
        if (rules.ignoresCase || rules.ignoresUnicodeForm)
            QSKIP("this test's folder ignores case or Unicode form; the case needs one that does not");

        useScan(runScan(QFile::decodeName(source)));
        QCOMPARE(sResultList.size(), 2);
        sCopyFiles = move;
        const CopyRun run = runCopyThread(QFile::decodeName(base + "/dest"));
        if (first == second) {
            QCOMPARE(run.lastCode, -100);
            QVERIFY2(run.lastText.contains(QFile::decodeName("\n" + source + "/one/" + first + "\n" + source + "/two/" + second)),
                     qPrintable(run.lastText));
            QCOMPARE(snapshotTree(base), before);
            return;
        }
        QVERIFY2(run.lastCode == 0, qPrintable(run.lastText));
        TreeSnapshot expected = before;
        expected.insert("dest/" + first, "file:first");
        expected.insert("dest/" + second, "file:second");
        if (move) {
            expected.remove("DOVO300/one/" + first);
            expected.remove("DOVO300/two/" + second);
        }
        QCOMPARE(snapshotTree(base), expected);
    }

    // The same two names into a folder that ignores case (a FAT volume, or
    // a case-folding tmpfs), mounted in a private root: refused, nothing
    // touched.
    void caseInsensitiveDestination()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString volume = QStringLiteral("/Volumes/Case");
        const QString script = QStringLiteral(
            "mkdir -p \"$1\" || exit 77\n"
            "if ! mount -t tmpfs -o casefold ci \"$1\" 2>/dev/null; then\n"
            "  truncate -s 16M \"$1.img\" && mkfs.vfat \"$1.img\" >/dev/null 2>&1 \\\n"
            "    && mount -o loop \"$1.img\" \"$1\" 2>/dev/null || exit 77\n"
            "fi\n"
            "mkdir \"$1/ci\" && { chattr +F \"$1/ci\" 2>/dev/null; true; }\n");
        QProcess mounter;
        mounter.setProcessChannelMode(QProcess::MergedChannels);
        mounter.start("sh", {"-c", script, "sh", volume});
        QVERIFY2(mounter.waitForFinished(120000), "waited for the case-insensitive volume to be made");
        if (mounter.exitCode() == 77)
            QSKIP("no case-insensitive file system here (tmpfs with casefold, or vfat and mkfs.vfat)");
        QVERIFY2(mounter.exitStatus() == QProcess::NormalExit && mounter.exitCode() == 0, mounter.readAll().constData());
        const QByteArray mounted = QFile::encodeName(volume) + "/ci";
        const NameRules rules = nameRulesOf(QFile::decodeName(mounted));
        QVERIFY(rules.ignoresCase);
        const QByteArray base = caseFolder();
        const QByteArray source = base + "/DOVO300";
        QVERIFY(makeFolder(source) && makeFolder(source + "/one") && makeFolder(source + "/two"));
        QVERIFY(writeBytes(source + "/one/Data.mrentry", "first"));
        QVERIFY(writeBytes(source + "/two/data.mrentry", "second"));
        const TreeSnapshot before = snapshotTree(base);
        const TreeSnapshot destinationBefore = snapshotTree(mounted);
        useScan(runScan(QFile::decodeName(source)));
        for (bool move : {false, true}) {
            sCopyFiles = move;
            const CopyRun run = runCopyThread(QFile::decodeName(mounted));
            QCOMPARE(run.lastCode, -100);
            QVERIFY2(run.lastText.contains(QFile::decodeName("\n" + source + "/one/Data.mrentry\n" + source
                                                             + "/two/data.mrentry")),
                     qPrintable(run.lastText));
        }
        QCOMPARE(snapshotTree(base), before);
        QCOMPARE(snapshotTree(mounted), destinationBefore);
    }

    // Links that lead back into the folder, to themselves or in a ring: the
    // scan ends, takes only the real data files and changes nothing.
    void symbolicLinkLoops()
    {
        const QByteArray base = caseFolder();
        const QByteArray source = base + "/DOVO300";
        QVERIFY(makeFolder(source) && makeFolder(source + "/sub"));
        QVERIFY(writeBytes(source + "/a.mrentry", "aaaa"));
        QVERIFY(writeBytes(source + "/sub/b.mrindex", "bb"));
        QCOMPARE(symlink("..", (source + "/sub/up").constData()), 0);
        QCOMPARE(symlink(source.constData(), (source + "/sub/top").constData()), 0);
        QCOMPARE(symlink("self", (source + "/self").constData()), 0);
        QCOMPARE(symlink("ring2", (source + "/ring1").constData()), 0);
        QCOMPARE(symlink("ring1", (source + "/ring2").constData()), 0);
        QCOMPARE(symlink("a.mrentry", (source + "/link.mrentry").constData()), 0);
        const TreeSnapshot before = snapshotTree(base);

        const ScanRun scan = runScan(QFile::decodeName(source));
        QVERIFY(scan.reported);
        QCOMPARE(scan.total, quint64(6));
        QStringList found;
        for (const QFileInfo& file : scan.files)
            found << file.fileName();
        found.sort();
        QCOMPARE(found, QStringList({"a.mrentry", "b.mrindex"}));
        QCOMPARE(snapshotTree(base), before);
    }

    // A destination that is a file: the copy thread says why it cannot
    // install there, and the file and the data files stay as they were.
    void destinationIsAFile_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("copy") << false;
        QTest::newRow("move") << true;
    }
    void destinationIsAFile()
    {
        QFETCH(bool, move);
        const QByteArray base = caseFolder();
        QVERIFY(makeFolder(base + "/DOVO300"));
        QVERIFY(writeBytes(base + "/DOVO300/a.mrentry", "aaaa"));
        QVERIFY(writeBytes(base + "/DOVO300/b.mrindex", "bb"));
        QVERIFY(writeBytes(base + "/target", "a file, not a folder"));
        const TreeSnapshot before = snapshotTree(base);

        useScan(runScan(QFile::decodeName(base + "/DOVO300")));
        QCOMPARE(sResultList.size(), 2);
        sCopyFiles = move;
        const CopyRun run = runCopyThread(QFile::decodeName(base + "/target"));
        QCOMPARE(run.lastCode, -100);
        QVERIFY2(run.lastText.contains(QFile::decodeName(base + "/target")) && run.lastText.contains("Not a directory"),
                 qPrintable(run.lastText));
        QCOMPARE(run.copied, 0);
        QCOMPARE(snapshotTree(base), before);
    }

    // Paths beyond the system's limit of 4,096 bytes: a source folder that
    // deep yields no data files and is named as unreadable, a destination that long a message of the
    // tool, and no file changes.
    void pathsBeyondTheLimit()
    {
        const QByteArray base = caseFolder();
        QList<QByteArray> deep;
        for (int i = 0; i < 21; ++i)
            deep << QByteArray(200, char('a' + i));
        QVERIFY(writeDeepFile(base, deep, "far.mrentry", "far"));
        QVERIFY(makeFolder(base + "/DOVO300"));
        QVERIFY(writeBytes(base + "/DOVO300/near.mrentry", "near"));
        const TreeSnapshot before = snapshotTree(base);

        QByteArray deepPath = base;
        for (const QByteArray& c : deep)
            deepPath += "/" + c;
        QVERIFY(deepPath.size() > 4096);
        const ScanRun far = runScan(QFile::decodeName(deepPath));
        QVERIFY(far.reported);
        QCOMPARE(far.files.size(), 0);
        QCOMPARE(far.total, quint64(0));
        QCOMPARE(far.unreadable, QStringList{QFile::decodeName(deepPath) + " (File name too long)"});

        useScan(runScan(QFile::decodeName(base + "/DOVO300")));
        QCOMPARE(sResultList.size(), 1);
        for (bool move : {false, true}) {
            sCopyFiles = move;
            const CopyRun run = runCopyThread(QFile::decodeName(deepPath));
            QCOMPARE(run.lastCode, -100);
            QVERIFY2(run.lastText.contains("File name too long"), qPrintable(run.lastText));
        }
        QCOMPARE(snapshotTree(base), before);
    }

    // Preferences files that are damaged or no property list: every reader
    // says there is no value, every writer refuses, and the file stays as it was.
    void damagedPreferencesFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("kind"); // 0 a file of content, 1 a folder, 2 a named pipe, 3 a link to /dev/zero
        const QByteArray valid = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                 "\t<key>KLBFullDatabasePath</key>\n\t<string>/Users/Shared/DOVO300</string>\n</dict>\n</plist>\n";
        // An empty or blank file is no damage: it holds no keys (tests/defaults).
        QTest::newRow("cut in half") << valid.left(valid.size() / 2) << 0;
        QTest::newRow("unclosed dict") << valid.left(valid.indexOf("</dict>")) << 0;
        QTest::newRow("array at the top") << QByteArray("<?xml version=\"1.0\"?><plist><array><string>x</string></array></plist>") << 0;
        QTest::newRow("text lines") << QByteArray("KLBFullDatabasePath=/Users/Shared/DOVO300\n") << 0;
        QTest::newRow("binary cut short") << QByteArray("bplist00\xd1\x01\x02", 11) << 0;
        QTest::newRow("NUL bytes") << QByteArray(64, '\0') << 0;
        QTest::newRow("random bytes") << QByteArray::fromHex("8f3a00ffe1c2d90b7e4451aa00133700fe") << 0;
        QTest::newRow("a folder") << QByteArray() << 1;
        QTest::newRow("a named pipe") << QByteArray() << 2;
        QTest::newRow("a link to /dev/zero") << QByteArray() << 3;
        // Deeper than any stack lets libplist go: the value beside the depth
        // is not read either, and no program crashes.
        QTest::newRow("binary nested 100,000 deep") << deepplist::binary(100000, kKey, "/Users/Shared/DOVO300") << 0;
        QTest::newRow("XML nested 200,000 deep") << deepplist::xml(200000, kKey, "/Users/Shared/DOVO300") << 0;
        // Some 300 bytes that libplist would expand to about 14^12 values,
        // building each array again wherever it is referred to.
        QTest::newRow("binary, arrays each referring 14 times to the next")
            << deepplist::shared(13, 14, kKey, "/Users/Shared/DOVO300") << 0;
    }
    void damagedPreferencesFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, kind);
        const QByteArray folder = QFile::encodeName(m_home.path()) + "/Library/Preferences";
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        const QByteArray file = folder + "/" + kDomain + ".plist";
        removeEntry(file);
        switch (kind) {
        case 0:
            QVERIFY(writeBytes(file, content));
            break;
        case 1:
            QVERIFY(makeFolder(file));
            break;
        case 2:
            QCOMPARE(mkfifo(file.constData(), 0644), 0);
            break;
        case 3:
            QCOMPARE(symlink("/dev/zero", file.constData()), 0);
            break;
        }
        const TreeSnapshot before = snapshotTree(folder);

        // The reader behind the preferences and the defaults program.
        std::optional<maclinux::PrefValue> value;
        std::string error;
        QVERIFY(!maclinux::readPlistValue(file.toStdString(), kKey, value, &error));
        QVERIFY(!value);
        QVERIFY2(QByteArray::fromStdString(error).startsWith(file + ": "), error.c_str());
        // The standard search and the text readers find no value.
        QVERIFY(!maclinux::copyAppValue(kKey, kDomain));
        QCOMPARE(MacReadLocalDefaultSetting(kDomain, kKey), std::string());
        QCOMPARE(MacReadAnyDefaultSetting(kDomain, kKey), std::string());

        // Writers refuse: the file's other keys would be lost.
        QVERIFY(!maclinux::writePlistKey(file.toStdString(), kKey, maclinux::PrefValue::fromString("/x"), &error));
        QVERIFY2(QByteArray::fromStdString(error).startsWith(file + ": "), error.c_str());
        QVERIFY(!MacWriteLocalDefaultSetting(kDomain, kKey, "/x"));
        QCOMPARE(snapshotTree(folder), before);

        // So does the defaults program, with a message naming the file.
        for (const QByteArray& verb : {QByteArray("read"), QByteArray("write"), QByteArray("delete")}) {
            QList<QByteArray> arguments{verb, kDomain, kKey};
            if (verb == "write")
                arguments << "/x";
            QByteArray err;
            QCOMPARE(defaults(arguments, m_home.path(), &err), 1);
            QVERIFY2(err.startsWith("defaults: " + file + ": "), err.constData());
        }
        QCOMPARE(snapshotTree(folder), before);

        // What the failed write left staged is saved once the file is sound
        // again, so that nothing is written when this program ends.
        removeEntry(file);
        QVERIFY(maclinux::appSynchronize(kDomain));
    }

    // A preferences file named beyond the system's limits: readers and
    // writers say so, and no file is made.
    void preferencesNameTooLong_data()
    {
        QTest::addColumn<int>("folders"); // 200-byte folders before the 300-byte name
        QTest::newRow("name of 300 bytes") << 0;
        QTest::newRow("path of 4,400 bytes") << 20;
    }
    void preferencesNameTooLong()
    {
        QFETCH(int, folders);
        const QByteArray base = caseFolder();
        QByteArray target = base;
        for (int i = 0; i < folders; ++i)
            target += "/" + QByteArray(200, char('a' + i));
        target += "/" + QByteArray(300, 'p');
        std::optional<maclinux::PrefValue> value;
        std::string error;
        QVERIFY(!maclinux::readPlistValue((target + ".plist").toStdString(), kKey, value, &error));
        QVERIFY2(QByteArray::fromStdString(error).endsWith(": File name too long"), error.c_str());
        QVERIFY(!maclinux::writePlistKey((target + ".plist").toStdString(), kKey, maclinux::PrefValue::fromString("/x"), &error));
        QVERIFY2(QByteArray::fromStdString(error).endsWith(": File name too long"), error.c_str());
        for (const QByteArray& verb : {QByteArray("read"), QByteArray("write"), QByteArray("delete")}) {
            QList<QByteArray> arguments{verb, target, kKey};
            if (verb == "write")
                arguments << "/x";
            QByteArray err;
            QCOMPARE(defaults(arguments, m_home.path(), &err), 1);
            QVERIFY2(err.startsWith("defaults: ") && err.endsWith(": File name too long\n"), err.constData());
        }
        QCOMPARE(snapshotTree(base), TreeSnapshot());
    }

    // A binary property list whose text holds a NUL byte (found by fuzzing:
    // libplist aborted the reading program on it). No reader takes it as a
    // text, and the file's other keys still read.
    void textWithNulByte()
    {
        // {"KLBFullDatabasePath": "/Users/\u00e9\u0000b" (stored as UTF-16), "Other": "kept"}
        const QByteArray plist = QByteArray::fromHex(
            "62706c6973743030d2010203045f10134b4c4246756c6c446174616261736550617468554f746865726a002f0055"
            "0073006500720073002f00e900000062546b657074080d23293e00000000000001010000000000000005000000"
            "00000000000000000000000043");
        const QByteArray target = caseFolder() + "/prefs";
        QVERIFY(writeBytes(target + ".plist", plist));

        std::optional<maclinux::PrefValue> value;
        QVERIFY(maclinux::readPlistValue((target + ".plist").toStdString(), kKey, value));
        QVERIFY(value);
        QCOMPARE(int(value->type), int(maclinux::PrefValue::Type::Other));
        QVERIFY(maclinux::readPlistValue((target + ".plist").toStdString(), "Other", value));
        QVERIFY(value);
        QCOMPARE(value->text, std::string("kept"));

        QByteArray out;
        QCOMPARE(defaults({"read", target, kKey}, m_home.path(), nullptr, &out), 0);
        QCOMPARE(out, QByteArray("(a value of another type)\n"));
        QCOMPARE(defaults({"read", target, "Other"}, m_home.path(), nullptr, &out), 0);
        QCOMPARE(out, QByteArray("kept\n"));

        // The same through the standard search of this user's preferences.
        const QByteArray file = QFile::encodeName(m_home.path()) + "/Library/Preferences/" + kDomain + ".plist";
        QVERIFY(QDir().mkpath(QFile::decodeName(file).section('/', 0, -2)));
        QVERIFY(writeBytes(file, plist));
        QCOMPARE(MacReadLocalDefaultSetting(kDomain, kKey), std::string());
        QCOMPARE(MacReadLocalDefaultSetting(kDomain, "Other"), std::string("kept"));
        removeEntry(file);
    }

    // A damaged file that names one key twice (found by fuzzing: a write
    // reported success, but the copy left behind was what the next read
    // found, and a delete left the key there).
    void keyNamedTwice()
    {
        // {"KLBFullDatabasePath": "/Users/Shared/first", "Other": "kept",
        //  "KLBFullDatabasePath": "/Users/Shared/second"}
        const QByteArray plist = QByteArray::fromHex(
            "62706c6973743030d30102030405065f10134b4c4246756c6c446174616261736550617468554f746865725f10134b4c"
            "4246756c6c4461746162617365506174685f10132f55736572732f5368617265642f6669727374546b6570745f10142f"
            "55736572732f5368617265642f7365636f6e64080f252b41575c000000000000010100000000000000070000000000000000"
            "0000000000000073");
        const QByteArray target = caseFolder() + "/prefs";
        QVERIFY(writeBytes(target + ".plist", plist));

        QCOMPARE(defaults({"write", target, kKey, "/Users/Shared/DOVO300"}, m_home.path()), 0);
        QByteArray out;
        QCOMPARE(defaults({"read", target, kKey}, m_home.path(), nullptr, &out), 0);
        QCOMPARE(out, QByteArray("/Users/Shared/DOVO300\n"));
        QCOMPARE(defaults({"read", target, "Other"}, m_home.path(), nullptr, &out), 0);
        QCOMPARE(out, QByteArray("kept\n"));

        QVERIFY(writeBytes(target + ".plist", plist));
        QCOMPARE(defaults({"delete", target, kKey}, m_home.path()), 0);
        QByteArray err;
        QCOMPARE(defaults({"read", target, kKey}, m_home.path(), &err), 1);
        QVERIFY2(err.contains("does not exist"), err.constData());
    }

    // The product's preferences file, for all users or for this user, in a
    // shape libplist cannot be let to build: nested far too deep, or arrays
    // that each refer many times to the next (about 14^12 values from some
    // 300 bytes). The installer starts and shows its window, the log
    // location in that file is not read, the writer of that file fails
    // (writing would lose its other keys), and the file stays as it was.
    void unreadableProductPreferences_data()
    {
        QTest::addColumn<int>("shape"); // 0 binary nested deep, 1 XML nested deep, 2 binary, shared arrays, 3 colliding keys
        QTest::addColumn<bool>("allUsers");
        QTest::addColumn<QByteArray>("why");
        const QByteArray deep = "arrays and dictionaries nested more than 512 levels deep";
        const QByteArray large = "reading it would build more than 250000 values or 64 MiB of text and data";
        QTest::newRow("all users, binary, 100,000 levels") << 0 << true << deep;
        QTest::newRow("all users, XML, 200,000 levels") << 1 << true << deep;
        QTest::newRow("all users, arrays each referring 14 times to the next") << 2 << true << large;
        QTest::newRow("this user, arrays each referring 14 times to the next") << 2 << false << large;
        // libplist files them all into one hash chain, and would take seconds to read them.
        const QByteArray keys = "its dictionaries hold more keys than can be read in reasonable time";
        QTest::newRow("all users, 40,000 keys in one hash chain") << 3 << true << keys;
        QTest::newRow("this user, 40,000 keys in one hash chain") << 3 << false << keys;
    }
    void unreadableProductPreferences()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(int, shape);
        QFETCH(bool, allUsers);
        QFETCH(QByteArray, why);
        const QString domain = "com.quorv.Meridon";
        const QByteArray folder = allUsers ? QByteArray("/Library/Preferences")
                                           : QFile::encodeName(m_home.path()) + "/Library/Preferences";
        const QByteArray other = allUsers ? QFile::encodeName(m_home.path()) : QByteArray("/Library");
        const QByteArray file = folder + "/" + domain.toUtf8() + ".plist";
        const QByteArray logKey = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + "_LogLocation";
        const QByteArray log = caseFolder() + "/log.txt";
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        const QByteArray content = shape == 0 ? deepplist::binary(100000, logKey, log)
            : shape == 1                      ? deepplist::xml(200000, logKey, log)
            : shape == 2                      ? deepplist::shared(13, 14, logKey, log)
                                              : deepplist::collidingKeys(40000, logKey, log);
        QVERIFY(writeBytes(file, content));
        const TreeSnapshot before = snapshotTree(folder);
        const TreeSnapshot otherBefore = snapshotTree(other);

        {
            QElapsedTimer timer;
            timer.start();
            TRNV_Installer wizard;
            wizard.resize(800, 600);
            wizard.show();
            QVERIFY(QTest::qWaitForWindowExposed(&wizard));
            // Generous: the file is refused in milliseconds.
            QVERIFY2(timer.elapsed() < 15000, qPrintable(QString("the window came up after %1 ms").arg(timer.elapsed())));
        }
        QVERIFY(!QFile::exists(QFile::decodeName(log)));
        QCOMPARE(MacReadAnyDefaultSettingCharKeys("Meridon", logKey.constData()), std::string());
        QCOMPARE(MacReadGlobalDefaultSetting(domain, QString::fromUtf8(logKey)), std::string());
        QCOMPARE(MacReadLocalDefaultSetting(domain, QString::fromUtf8(logKey)), std::string());

        bool written = true;
        QByteArray err;
        if (allUsers) {
            QVERIFY(createAuthority(&gMacAuthorizationRef));
            err = captureStderr([&] {
                written = MacWriteGlobalDefaultSetting(domain, logKey.constData(), "/elsewhere", gMacAuthorizationRef);
            });
            freeAuthority(&gMacAuthorizationRef);
            QVERIFY2(err.startsWith("defaults: " + file + ": " + why + "\n"), err.constData());
        } else {
            err = captureStderr([&] { written = MacWriteLocalDefaultSetting(domain, logKey, "/elsewhere"); });
            QCOMPARE(err, "Cannot save the preferences of " + domain.toUtf8() + ": " + file + ": " + why + "\n");
        }
        QVERIFY(!written);
        QCOMPARE(snapshotTree(folder), before);
        QCOMPARE(snapshotTree(other), otherBefore);

        // What the failed write left staged is saved once the file is sound
        // again, so that nothing is written when this program ends.
        removeEntry(file);
        QVERIFY(maclinux::appSynchronize(domain.toStdString()));
    }

    // Domains outside ASCII: the system-wide writer names the file as the
    // readers and the `defaults` tool do (UTF-8), so what it writes reads
    // back, and it writes that one file only.
    void domainOutsideAscii_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::newRow("in Mac Roman") << QString("com.quorv.Meridon\u00e9");
        QTest::newRow("outside Mac Roman") << QString("com.quorv.Meridon\u0151");
        QTest::newRow("CJK") << QString("com.quorv.\u5b9f\u9a13");
    }
    void domainOutsideAscii()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(QString, domain);
        const QByteArray value = "/Volumes/Donn\xc3\xa9" "es/DOVO300";
        const QByteArray path = "/Library/Preferences/" + domain.toUtf8();
        const TreeSnapshot home = snapshotTree(QFile::encodeName(m_home.path()));
        QVERIFY(createAuthority(&gMacAuthorizationRef));
        QVERIFY(MacWriteGlobalDefaultSetting(domain, kKey, value.constData(), gMacAuthorizationRef));

        TreeSnapshot written = snapshotTree("/Library/Preferences");
        QCOMPARE(written.keys(), QList<QByteArray>{domain.toUtf8() + ".plist"});
        QCOMPARE(QByteArray::fromStdString(MacReadGlobalDefaultSetting(domain, kKey)), QByteArray("/Volumes/Donn\x8e" "es/DOVO300"));
        QCOMPARE(MacReadAnyDefaultSetting(domain, kKey), MacReadGlobalDefaultSetting(domain, kKey));
        QByteArray out;
        QCOMPARE(defaults({"read", path, kKey}, m_home.path(), nullptr, &out), 0);
        QCOMPARE(out, value + "\n");

        // Removing goes to the same file.
        QVERIFY(MacWriteGlobalDefaultSetting(domain, kKey, nullptr, gMacAuthorizationRef));
        freeAuthority(&gMacAuthorizationRef);
        QCOMPARE(MacReadGlobalDefaultSetting(domain, kKey), std::string());
        QCOMPARE(snapshotTree("/Library/Preferences").keys(), QList<QByteArray>{domain.toUtf8() + ".plist"});
        QCOMPARE(snapshotTree(QFile::encodeName(m_home.path())), home);
    }

    // A null library handle or a null symbol name: no symbol comes back (a
    // null handle would be glibc's RTLD_DEFAULT, the running program's own
    // symbols; a null name crashed the lookup), nothing is unloaded that was
    // not loaded, the failure is reported, and nothing changes.
    void nullLibraryHandles_data()
    {
        QTest::addColumn<bool>("withHandle"); // a real handle: the C library's
        QTest::addColumn<QByteArray>("symbol"); // a null QByteArray stands for a null name
        QTest::addColumn<QByteArray>("report");
        QTest::newRow("no handle, this program's symbol")
            << false << QByteArray("GetProcAddress") << QByteArray("DLL ERROR: (GetProcAddress): no library handle\n");
        QTest::newRow("no handle, the C library's symbol")
            << false << QByteArray("printf") << QByteArray("DLL ERROR: (printf): no library handle\n");
        QTest::newRow("no handle, no name") << false << QByteArray() << QByteArray("DLL ERROR: (): no library handle\n");
        QTest::newRow("a handle, no name") << true << QByteArray() << QByteArray("DLL ERROR: (): no symbol name\n");
    }
    void nullLibraryHandles()
    {
        QFETCH(bool, withHandle);
        QFETCH(QByteArray, symbol);
        QFETCH(QByteArray, report);
        void* handle = withHandle ? dlopen("libc.so.6", RTLD_LAZY | RTLD_LOCAL) : nullptr;
        QCOMPARE(handle != nullptr, withHandle);
        const TreeSnapshot home = snapshotTree(QFile::encodeName(m_home.path()));
        void* address = &address;
        int freed = 0;
        const QByteArray err = captureStderr([&] {
            address = GetProcAddress(handle, symbol.isNull() ? nullptr : symbol.constData());
            freed = FreeLibrary(handle);
        });
        QCOMPARE(address, nullptr);
        QCOMPARE(freed == 0, withHandle);
        QCOMPARE(err, report);
        QCOMPARE(snapshotTree(QFile::encodeName(m_home.path())), home);
    }

    // Keys and values that look like options or hold line ends, quotes and
    // bytes that are not UTF-8 are stored and read back as they are.
    void defaultsArguments_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("options") << QByteArray("-h") << QByteArray("--help");
        QTest::newRow("dashes only") << QByteArray("--") << QByteArray("-");
        QTest::newRow("line ends") << QByteArray("key\nwith line") << QByteArray("/Users/a b/\nDOVO300");
        QTest::newRow("markup") << QByteArray("<key>&amp;</key>") << QByteArray("]]><string>\"'");
        QTest::newRow("Mac Roman") << QByteArray("caf\x8e") << QByteArray("/Volumes/\x8e\xdb");
        QTest::newRow("long") << QByteArray(4096, 'k') << QByteArray(8192, 'v');
    }
    void defaultsArguments()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        const QByteArray target = caseFolder() + "/prefs";
        QCOMPARE(defaults({"write", target, key, value}, m_home.path()), 0);
        QCOMPARE(defaults({"write", target, "Other", "kept"}, m_home.path()), 0);
        QByteArray out;
        QCOMPARE(defaults({"read", target, key}, m_home.path(), nullptr, &out), 0);
        QCOMPARE(out, value + "\n");
        std::optional<maclinux::PrefValue> read;
        QVERIFY(maclinux::readPlistValue((target + ".plist").toStdString(), key.toStdString(), read));
        QVERIFY(read);
        QCOMPARE(QByteArray::fromStdString(read->text), value);
        QCOMPARE(defaults({"delete", target, key}, m_home.path()), 0);
        QCOMPARE(defaults({"read", target, "Other"}, m_home.path(), nullptr, &out), 0);
        QCOMPARE(out, QByteArray("kept\n"));
    }
};

QTEST_MAIN(HostileInputTest)
#include "tst_hostileinput.moc"
