// The choice between moving and copying the data files, called as the
// destination page calls it, on source folders laid out as a user meets
// them: on the destination's file system or another, reached through a bind
// mount, read-only, or not the user's to change. The program runs as root in
// a private overlay of / with a second volume, "/Volumes/Other"; the cases of
// a user who is not root run again as nobody.
#include "MacSpecific/TRNV/MoveOrCopy.h"
#include "MacSpecific/TRNV/SizeThread.h"
#include "tests/support/PrivateRoot.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
        QTest::addColumn<bool>("move");

        QTest::newRow("same file system, the user's folders") << true << "plain" << "" << false << false << true;
        QTest::newRow("same file system, root") << false << "plain" << "" << false << false << true;
        QTest::newRow("the user's folders, root's files") << true << "plain" << "" << false << true << true;
        QTest::newRow("same file system through a bind mount") << true << "bind" << "" << false << false << true;
        QTest::newRow("read-only bind mount of the same file system") << false << "bind-ro" << "" << false << false << false;
        QTest::newRow("read-only bind mount, the user's folders") << true << "bind-ro" << "" << false << false << false;
        QTest::newRow("source folder the user may only read") << true << "plain" << "." << false << false << false;
        QTest::newRow("sub-folder with data files the user may only read") << true << "plain" << "sub" << false << false << false;
        QTest::newRow("sub-folder without data files the user may only read") << true << "plain" << "notes" << false << false << true;
        QTest::newRow("another file system") << false << "other" << "" << false << false << false;
        QTest::newRow("another file system, the user's folders") << true << "other" << "" << false << false << false;
        QTest::newRow("shared folder, the user's files") << true << "plain" << "" << true << false << true;
        QTest::newRow("shared folder, root's files") << true << "plain" << "" << true << true << false;
    }

    void decision()
    {
        QFETCH(bool, asNobody);
        QFETCH(QString, place);
        QFETCH(QString, locked);
        QFETCH(bool, shared);
        QFETCH(bool, rootsFiles);
        QFETCH(bool, move);

        if (meridontest::isChildRun()) {
            QVERIFY(geteuid() != 0);
            QList<QFileInfo> files;
            SizeThread::dirSize(reachedAs(place), files);
            QCOMPARE(files.size(), 2);
            QCOMPARE(moveDataFiles(kMeasured, files), move);
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" with a second volume and the user nobody");

        // Two data files, one in a sub-folder, and a sub-folder without any.
        const uid_t user = asNobody ? nobodyUid() : 0;
        const QString folder = sourceFolder(place);
        QVERIFY(QDir().mkpath(folder + "/sub"));
        QVERIFY(QDir().mkpath(folder + "/notes"));
        QVERIFY(makeFile(folder + "/a.mrentry", rootsFiles ? 0 : user));
        QVERIFY(makeFile(folder + "/sub/b.mrindex", rootsFiles ? 0 : user));
        QVERIFY(makeFile(folder + "/notes/README", user));
        for (const QString& sub : {QStringLiteral("."), QStringLiteral("sub"), QStringLiteral("notes")})
            QVERIFY(own(folder + "/" + sub, sub == locked ? 0 : user, 0755));
        if (shared)
            QVERIFY(own(folder, 0, 01777));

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
            QList<QFileInfo> files;
            SizeThread::dirSize(reachedAs(place), files);
            QCOMPARE(files.size(), 2);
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
