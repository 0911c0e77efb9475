// Which volume holds a path: the mounted-from name tells file systems apart
// and is the same for every path on one file system.
#include "MacOnLinux/Volumes.h"
#include "tests/support/PrivateRoot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

// Returns the mounted-from name for path, or an empty array on failure. When error is given, it
// receives errno on failure and 0 on success.
QByteArray nameOf(const QString& path, int* error = nullptr)
{
    maclinux::VolumeStat st;
    // Filling the struct with 'x' makes a name without a NUL show up as "<not terminated>" instead
    // of passing on stray zeros.
    std::memset(&st, 'x', sizeof st);
    // Clearing errno first means a failure that sets no errno reports 0.
    errno = 0;
    if (maclinux::statVolume(QFile::encodeName(path).constData(), &st) != 0) {
        if (error)
            *error = errno;
        return QByteArray();
    }
    if (error)
        *error = 0;
    // The name is NUL-terminated inside the field's width.
    const void* end = std::memchr(st.f_mntfromname, '\0', sizeof st.f_mntfromname);
    return end ? QByteArray(st.f_mntfromname) : QByteArray("<not terminated>");
}

} // namespace

class VolumesTest : public QObject
{
    Q_OBJECT
private slots:
    // A subfolder, a file and a path through ".." all give the temporary folder's name, so the
    // name follows the file system, not the path.
    void onePathsFileSystem()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("a/b"));
        QFile file(dir.filePath("a/b/data.mrentry"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QByteArray name = nameOf(dir.path());
        QVERIFY(!name.isEmpty());
        QCOMPARE(nameOf(dir.filePath("a/b")), name);
        QCOMPARE(nameOf(file.fileName()), name);
        QCOMPARE(nameOf(dir.filePath("a/b/../..")), name);
    }

    // / and /proc are separate file systems, so their names differ, while /proc/self stays within
    // /proc.
    void differentFileSystems()
    {
        const QByteArray root = nameOf("/");
        const QByteArray proc = nameOf("/proc");
        QVERIFY(!root.isEmpty());
        QVERIFY(!proc.isEmpty());
        QVERIFY(root != proc);
        QCOMPARE(nameOf("/proc/self"), proc);
    }

    void failedQuery_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << "/no/such/folder/anywhere" << ENOENT;
        // An empty path fails with ENOENT, just like a missing one.
        QTest::newRow("empty") << "" << ENOENT;
    }

    void failedQuery()
    {
        QFETCH(QString, path);
        QFETCH(int, error);
        // Starting at -1 proves that nameOf wrote the error.
        int got = -1;
        QVERIFY(nameOf(path, &got).isEmpty());
        QCOMPARE(got, error);
    }

    // Separate volumes and a bind mount, in a private mount namespace.
    void separateVolumesAndMountPoints()
    {
        // The shell mounts two tmpfs volumes and a bind mount and prints each tmpfs source. It
        // then execs the probe with eight paths, one output line each; /Volumes/Gone is never
        // created.
        const QString script = QStringLiteral(
            "set -e\n"
            "mkdir -p /Volumes/T1 /Volumes/T2 /Volumes/A/sub /Volumes/Bind\n"
            "mount -t tmpfs tmpfs /Volumes/T1\n"
            "mount -t tmpfs tmpfs /Volumes/T2\n"
            "mount --bind /Volumes/A/sub /Volumes/Bind\n"
            "findmnt -no SOURCE /Volumes/T1\n"
            "findmnt -no SOURCE /Volumes/T2\n"
            "exec \"$0\" /Volumes/A /Volumes/A/sub /Volumes/Bind /Volumes/B /Volumes/T1 /Volumes/T2 / /Volumes/Gone\n");
        QProcess p;
        // Runs in a private root with /Volumes/A and /Volumes/B as volumes, and VOLUME_PROBE
        // becomes $0 for the exec.
        meridontest::startInPrivateRoot(p, {{"/Volumes/A:1m", "/Volumes/B:1m"}, {}, {}}, "/bin/sh",
                                        {"-c", script, VOLUME_PROBE});
        QVERIFY2(p.waitForFinished(120000), "waited for the shell in a private root with two volumes");
        const QByteArray err = p.readAllStandardError();
        // Exit code 77 means no private mount namespace could be had, so the test is skipped.
        if (p.exitCode() == 77)
            QSKIP(qPrintable("no private mount namespace here: " + QString::fromLocal8Bit(err)));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, err.constData());

        const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        QCOMPARE(lines.size(), 11); // two sources, eight names, the end after the last line feed
        // The mount table alone cannot tell the two tmpfs volumes apart.
        QCOMPARE(lines[0], QByteArray("tmpfs"));
        QCOMPARE(lines[1], QByteArray("tmpfs"));
        QList<QByteArray> names;
        for (int i = 2; i < 10; ++i)
            names << lines[i];
        const QByteArray a = names[0], sub = names[1], bind = names[2], b = names[3];
        const QByteArray t1 = names[4], t2 = names[5], root = names[6], gone = names[7];
        // Each path that resolves prints "name " followed by the name; the missing path prints
        // "error " and its errno.
        for (const QByteArray& n : {a, b, t1, t2, root})
            QVERIFY2(n.startsWith("name "), n.constData());
        QCOMPARE(gone, QByteArray("error ") + QByteArray::number(ENOENT));

        // sub lies inside A, and Bind is A/sub mounted a second time.
        QCOMPARE(sub, a);
        QCOMPARE(bind, a); // one file system through two mount points
        QVERIFY(a != b);
        QVERIFY(t1 != t2); // same source text, still two file systems
        // The five volumes that must differ, root included, are compared pairwise.
        const QList<QByteArray> distinct{a, b, t1, t2, root};
        for (int i = 0; i < distinct.size(); ++i)
            for (int j = i + 1; j < distinct.size(); ++j)
                QVERIFY2(distinct[i] != distinct[j], distinct[i].constData());
    }
};

QTEST_GUILESS_MAIN(VolumesTest)
#include "tst_volumes.moc"
