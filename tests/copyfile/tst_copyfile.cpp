// The data-only file copy of the stand-in layer.
#include "MacOnLinux/CopyFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace maclinux;

namespace {

// Truncates and writes the data, then sets the mode with chmod so the file gets exactly `mode`
// whatever the umask is; a failed open or a short write returns false.
bool writeFile(const QString& path, const QByteArray& data, mode_t mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    f.close();
    return chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // An unreadable file yields "<missing>" rather than an empty array, so a missing target cannot
    // match empty expected content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    // Masking with 07777 keeps only permission bits and drops the file-type bits; a failed stat
    // gives mode_t(-1), which matches no expected mode.
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

int copyData(const QString& from, const QString& to, copyfile_flags_t flags = COPYFILE_DATA)
{
    copyfile_state_t state = copyfile_state_alloc();
    const int result = copyfile(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), state, flags);
    // errno is saved right after copyfile and restored after copyfile_state_free, so the caller
    // sees the copy's errno and not one the free may have left.
    const int err = errno;
    copyfile_state_free(state);
    errno = err;
    return result;
}

} // namespace

class CopyFileTest : public QObject
{
    Q_OBJECT
private slots:
    // A longer target is cut to the source's length; its mode stays its own.
    void overExistingFile()
    {
        QTemporaryDir dir;
        // 200003 bytes copied over 300000 bytes: the copy must cut off the trailing 'z's.
        const QByteArray data = QByteArray(200000, 'a') + "end";
        QVERIFY(writeFile(dir.filePath("from"), data, 0600));
        QVERIFY(writeFile(dir.filePath("to"), QByteArray(300000, 'z'), 0640));
        QCOMPARE(copyData(dir.filePath("from"), dir.filePath("to")), 0);
        QCOMPARE(readFile(dir.filePath("to")), data);
        QCOMPARE(modeOf(dir.filePath("to")), mode_t(0640));
    }

    void newFileTakesSourceMode()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("from"), "data\n", 0604));
        // The mask is set to 022 only around the copy and restored at once, so later cases keep
        // the old mask; 0604 & ~022 is still 0604.
        const mode_t old = umask(022);
        const int result = copyData(dir.filePath("from"), dir.filePath("to"));
        umask(old);
        QCOMPARE(result, 0);
        QCOMPARE(readFile(dir.filePath("to")), QByteArray("data\n"));
        QCOMPARE(modeOf(dir.filePath("to")), mode_t(0604));
    }

    void failures()
    {
        QTemporaryDir dir;
        // errno is cleared first so the ENOENT check proves copyfile set it.
        errno = 0;
        QCOMPARE(copyData(dir.filePath("missing"), dir.filePath("to")), -1);
        QCOMPARE(errno, ENOENT);
        QVERIFY(!QFile::exists(dir.filePath("to")));

        QVERIFY(writeFile(dir.filePath("from"), "data\n", 0644));
        errno = 0;
        QCOMPARE(copyData(dir.filePath("from"), dir.filePath("no/such/to")), -1);
        QCOMPARE(errno, ENOENT);

        // Only data is copied; a request for more is refused before anything changes.
        QVERIFY(writeFile(dir.filePath("to"), "keep\n", 0644));
        errno = 0;
        QCOMPARE(copyData(dir.filePath("from"), dir.filePath("to"), COPYFILE_DATA | (1u << 1)), -1);
        QCOMPARE(errno, ENOTSUP);
        QCOMPARE(readFile(dir.filePath("to")), QByteArray("keep\n"));
    }

    void ontoItself()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("from"), "data\n", 0644));
        // The link resolves to the source itself, so the copy reads and writes one file; the
        // content must come through intact, not truncated to nothing.
        QCOMPARE(symlink(qPrintable(dir.filePath("from")), qPrintable(dir.filePath("link"))), 0);
        QCOMPARE(copyData(dir.filePath("from"), dir.filePath("link")), 0);
        QCOMPARE(readFile(dir.filePath("from")), QByteArray("data\n"));
    }
};

QTEST_GUILESS_MAIN(CopyFileTest)
#include "tst_copyfile.moc"
