// The choice between moving and copying the data files, called as the
// destination page calls it, on source folders laid out as a user meets
// them: on the destination's file system or another, reached through a bind
// mount, read-only, not the user's to change, or marked immutable or
// append-only (which refuse a rename even to root). The program runs as root in
// a private overlay of / with a second volume, "/Volumes/Other"; the cases of
// a user who is not root run again as nobody.
#include "MacSpecific/TRNV/MoveOrCopy.h"
#include "MacSpecific/TRNV/SizeThread.h"
#include "tests/support/FileFlags.h"
#include "tests/support/PrivateRoot.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using meridontest::setFlags;

const QString kMeasured = QStringLiteral("/Library/Application Support");
const QString kApps = QStringLiteral("/Apps");
const QString kUsbDisk = QStringLiteral("/Volumes/USB DISK");
const QString kOther = QStringLiteral("/Volumes/Other");

uid_t nobodyUid()
{
    const passwd* p = getpwnam("nobody");
    return p ? p->pw_uid : uid_t(-1);
}

// Where the source folder lies for a case, and the path the scan is given.
QString sourceFolder(const QString& place)
{
    return (place == QLatin1String("other") ? kOther : kApps) + QStringLiteral("/DOVO300");
}

QString reachedAs(const QString& place)
{
    return place.startsWith(QLatin1String("bind")) ? kUsbDisk + QStringLiteral("/DOVO300") : sourceFolder(place);
}

bool own(const QString& path, uid_t owner, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return chown(p.constData(), owner, 0) == 0 && chmod(p.constData(), mode) == 0;
}

bool makeFile(const QString& path, uid_t owner)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("data\n") == 5 && (f.close(), own(path, owner, 0644));
}

// The flags a row sets, so that the fixture can be removed: an immutable or
// append-only entry stays even for root.
const QStringList kFlagged{QStringLiteral("/sub/b.mrindex"), QStringLiteral("/sub"), QStringLiteral("/notes")};

// The data files as the scan finds them, in the order of their paths, so
// that the file or folder a row makes odd ("sub", "c.mrentry") is never the
// first one looked at: the choice must look at every file.
QList<QFileInfo> scanned(const QString& place)
{
    QList<QFileInfo> files;
    SizeThread::dirSize(reachedAs(place), files);
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.absoluteFilePath() < b.absoluteFilePath(); });
    return files;
}

} // namespace

class MoveOrCopyTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        if (meridontest::isChildRun() || !meridontest::readyAsRoot())
            return;
        umount2(QFile::encodeName(kUsbDisk).constData(), MNT_DETACH);
        umount2(QFile::encodeName(kApps + "/DOVO300/sub").constData(), MNT_DETACH);
        for (const QString& flagged : kFlagged)
            setFlags(kApps + "/DOVO300" + flagged, 0);
        QDir(kApps).removeRecursively();
        QDir(kOther + "/DOVO300").removeRecursively();
        QVERIFY(QDir().mkpath(kMeasured));
    }

    void decision_data()
    {
        QTest::addColumn<bool>("asNobody");   // the tools run as a user who is not root
        QTest::addColumn<QString>("place");   // plain, bind, bind-ro (read-only bind mount), other (another volume)
        QTest::addColumn<QString>("locked");  // a folder of root's, 0755: "." the source folder, else a sub-folder
        QTest::addColumn<bool>("shared");     // the source folder root's, 1777 (sticky), as /tmp
        QTest::addColumn<bool>("rootsFiles"); // the data files root's, the folders the user's
        QTest::addColumn<QString>("odd");     // what else the row does, see below
        QTest::addColumn<bool>("move");

        QTest::newRow("same file system, the user's folders") << true << "plain" << "" << false << false << "" << true;
        QTest::newRow("same file system, root") << false << "plain" << "" << false << false << "" << true;
        QTest::newRow("the user's folders, root's files") << true << "plain" << "" << false << true << "" << true;
        // rename() does not cross mounts, even of one file system: mv would copy with no room check.
        QTest::newRow("same file system through a bind mount") << true << "bind" << "" << false << false << "" << false;
        QTest::newRow("read-only bind mount of the same file system") << false << "bind-ro" << "" << false << false << "" << false;
        QTest::newRow("read-only bind mount, the user's folders") << true << "bind-ro" << "" << false << false << "" << false;
        QTest::newRow("source folder the user may only read") << true << "plain" << "." << false << false << "" << false;
        QTest::newRow("sub-folder with data files the user may only read") << true << "plain" << "sub" << false << false << "" << false;
        QTest::newRow("sub-folder without data files the user may only read") << true << "plain" << "notes" << false << false << "" << true;
        QTest::newRow("another file system") << false << "other" << "" << false << false << "" << false;
        QTest::newRow("another file system, the user's folders") << true << "other" << "" << false << false << "" << false;
        QTest::newRow("shared folder, the user's files") << true << "plain" << "" << true << false << "" << true;
        QTest::newRow("shared folder, root's files") << true << "plain" << "" << true << true << "" << false;
        // A shared folder with a second data file, c.mrentry: the earlier or the later of the two root's.
        QTest::newRow("shared folder, the later data file root's") << true << "plain" << "" << true << false << "later root's" << false;
        QTest::newRow("shared folder, the earlier data file root's") << true << "plain" << "" << true << false << "earlier root's" << false;
        // Flags that refuse a rename whoever asks, on the data file or folder looked at last.
        QTest::newRow("immutable data file, root") << false << "plain" << "" << false << false << "immutable file" << false;
        QTest::newRow("immutable data file, the user's folders") << true << "plain" << "" << false << false << "immutable file" << false;
        QTest::newRow("append-only data file") << false << "plain" << "" << false << false << "append-only file" << false;
        QTest::newRow("append-only data sub-folder, root") << false << "plain" << "" << false << false << "append-only folder" << false;
        QTest::newRow("append-only data sub-folder, the user's") << true << "plain" << "" << false << false << "append-only folder" << false;
        QTest::newRow("immutable data sub-folder") << false << "plain" << "" << false << false << "immutable folder" << false;
        QTest::newRow("append-only folder without data files") << false << "plain" << "" << false << false << "append-only notes" << true;
        // The data sub-folder a volume of its own: its files would be copied by mv, with no room check.
        QTest::newRow("data sub-folder on another volume") << false << "plain" << "" << false << false << "sub-folder volume" << false;
        QTest::newRow("data sub-folder on another volume, the user's") << true << "plain" << "" << false << false << "sub-folder volume" << false;
    }

    void decision()
    {
        QFETCH(bool, asNobody);
        QFETCH(QString, place);
        QFETCH(QString, locked);
        QFETCH(bool, shared);
        QFETCH(bool, rootsFiles);
        QFETCH(QString, odd);
        QFETCH(bool, move);
        const bool third = odd.endsWith(QLatin1String("root's"));
        const int count = third ? 3 : 2;

        if (meridontest::isChildRun()) {
            QVERIFY(geteuid() != 0);
            const QList<QFileInfo> files = scanned(place);
            QCOMPARE(files.size(), count);
            QCOMPARE(moveDataFiles(kMeasured, files), move);
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with a second volume and the user nobody");

        // Two data files, one in a sub-folder, and a sub-folder without any.
        const uid_t user = asNobody ? nobodyUid() : 0;
        const QString folder = sourceFolder(place);
        QVERIFY(QDir().mkpath(folder + "/sub"));
        QVERIFY(QDir().mkpath(folder + "/notes"));
        if (odd == QLatin1String("sub-folder volume"))
            QCOMPARE(mount("other", QFile::encodeName(folder + "/sub").constData(), "tmpfs", 0, "size=1m"), 0);
        QVERIFY(makeFile(folder + "/a.mrentry", rootsFiles || odd == QLatin1String("earlier root's") ? 0 : user));
        if (third)
            QVERIFY(makeFile(folder + "/c.mrentry", odd == QLatin1String("later root's") ? 0 : user));
        QVERIFY(makeFile(folder + "/sub/b.mrindex", rootsFiles ? 0 : user));
        QVERIFY(makeFile(folder + "/notes/README", user));
        for (const QString& sub : {QStringLiteral("."), QStringLiteral("sub"), QStringLiteral("notes")})
            QVERIFY(own(folder + "/" + sub, sub == locked ? 0 : user, 0755));
        if (shared)
            QVERIFY(own(folder, 0, 01777));
        const QMap<QString, QPair<QString, int>> flags{
            {"immutable file", {"/sub/b.mrindex", FS_IMMUTABLE_FL}},  {"append-only file", {"/sub/b.mrindex", FS_APPEND_FL}},
            {"immutable folder", {"/sub", FS_IMMUTABLE_FL}},          {"append-only folder", {"/sub", FS_APPEND_FL}},
            {"append-only notes", {"/notes", FS_APPEND_FL}}};
        if (flags.contains(odd)) {
            const int error = setFlags(folder + flags[odd].first, flags[odd].second);
            if (error == EOPNOTSUPP || error == ENOTTY)
                QSKIP(qPrintable(QStringLiteral("this kernel's overlay of / (on a tmpfs) takes no immutable or append-only flag: %1")
                                     .arg(QString::fromLocal8Bit(strerror(error)))));
            QCOMPARE(error, 0);
        }

        if (place.startsWith(QLatin1String("bind"))) {
            QVERIFY(QDir().mkpath(kUsbDisk));
            const QByteArray target = QFile::encodeName(kUsbDisk);
            QCOMPARE(mount(QFile::encodeName(kApps).constData(), target.constData(), nullptr, MS_BIND, nullptr), 0);
            if (place == QLatin1String("bind-ro"))
                QCOMPARE(mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        }

        if (asNobody) {
            const meridontest::ChildRun run = meridontest::runAsNobody({});
            QVERIFY2(run.ok, qPrintable(run.report));
        } else {
            const QList<QFileInfo> files = scanned(place);
            QCOMPARE(files.size(), count);
            QCOMPARE(moveDataFiles(kMeasured, files), move);
        }
    }

    // Nothing to compare: no data file is no move.
    void noDataFiles()
    {
        QVERIFY(!moveDataFiles(QStringLiteral("/"), {}));
    }
};

MERIDON_PRIVATE_ROOT_TEST_MAIN(MoveOrCopyTest, meridontest::PrivateRoot{{kOther}, {}, {}})
#include "tst_moveorcopy.moc"
