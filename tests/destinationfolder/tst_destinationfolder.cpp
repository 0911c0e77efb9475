// The destination folder's steps outside the resource parent, run on folders
// in a temporary folder (the resource parent's are the conclusion page
// test's, in a private root). Root holds the authorization from the start;
// any other user is granted it at once by the stand-in for pkexec, and its
// privileged tools then run with that user's rights, enough for folders of
// its own (not those held open by a process with rights: see groupWritable).
// So no box asks for it. A privileged tool that fails leaves its
// line in the log or on standard error, read back here.
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacSpecific/TRNV/DestinationFolder.h"
#include "MacXUtils/Logging.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/SetupTestSupport.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class DestinationFolderTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            qputenv("MERIDON_ELEVATION_PROGRAM", ELEVATION_STANDIN);
        QVERIFY(m_dir.isValid());
        umask(022);
        QVERIFY(createAuthority(&gMacAuthorizationRef));
        OpenMacLogWithBanner(QFile::encodeName(logPath()).constData(), "tst_destinationfolder");
    }

    void cleanupTestCase()
    {
        if (gMacAuthorizationRef)
            freeAuthority(&gMacAuthorizationRef);
    }

    void prepare_data()
    {
        QTest::addColumn<QString>("folder"); // made below the temporary folder first
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("logLine"); // the log's new last line; "" for none
        QTest::addColumn<int>("mask");
        // Made with the user's rights: no privileged step, nothing to fix up afterwards.
        QTest::newRow("new folder") << "new" << "new/DOVO300" << true << QString() << QString() << 022;
        // The database is every user's, whatever the user's umask.
        QTest::newRow("new folder under umask 077") << "strict" << "strict/DOVO300" << true << QString() << QString() << 077;
        // Neither mkdir nor the privileged "/bin/mkdir" can make a folder whose parent is missing.
        QTest::newRow("parent missing") << "" << "missing/DOVO300" << false
                                        << " was not able to write the database to the selected location."
                                        << "doCopy: runCommandWithAuthority(/bin/mkdir -m 755 %1) failed\n" << 022;
    }

    void prepare()
    {
        QFETCH(QString, folder);
        QFETCH(QString, destination);
        QFETCH(bool, made);
        QFETCH(QString, failure);
        QFETCH(QString, logLine);
        QFETCH(int, mask);
        if (!folder.isEmpty())
            QVERIFY(QDir(m_dir.path()).mkpath(folder));
        const QString path = m_dir.filePath(destination);
        const QByteArray logBefore = meridontest::readFile(logPath());

        StderrCapture err;
        const mode_t saved = umask(static_cast<mode_t>(mask));
        const DestinationPreparation prepared = prepareDestination(path);
        umask(saved);
        const QByteArray written = err.text();

        QCOMPARE(prepared.privileged, false);
        QCOMPARE(QString::fromUtf8(prepared.failure), failure);
        QCOMPARE(QFileInfo(path).isDir(), made);
        QCOMPARE(prepared.folder.isPinned(), made);
        if (made) {
            QCOMPARE(int(modeOf(path)), 0755);
            QVERIFY(prepared.folder.stillNamed());
        }
        const QByteArray added = meridontest::readFile(logPath()).mid(logBefore.size());
        if (logLine.isEmpty()) {
            QCOMPARE(added, QByteArray());
        } else {
            QVERIFY2(added.endsWith(logLine.arg(path).toUtf8()), added.constData());
            QCOMPARE(added.count('\n'), 1);
            // The log only: what reaches standard error is the tool's own word.
            QVERIFY2(!written.contains("doCopy"), written.constData());
        }
    }

    void groupWritable()
    {
        if (geteuid() != 0)
            QSKIP("needs root: the privileged chmod reaches the folder held open through /proc/<pid>/fd, which a "
                  "process that holds rights (made non-dumpable) opens to root alone, and the stand-in for pkexec "
                  "runs the helper as this user");
        const QString path = m_dir.filePath(QStringLiteral("fixed"));
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString inside = path + QStringLiteral("/a.mrentry");
        QFile file(inside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::setPermissions(inside, QFile::ReadOwner | QFile::WriteOwner));

        StderrCapture err;
        makeGroupWritable(PinnedFolder(path));
        QCOMPARE(err.text(), QByteArray());
        QCOMPARE(int(modeOf(path)), 0775);
        // The folder alone: the data files keep their modes.
        QCOMPARE(int(modeOf(inside)), 0600);
    }

    // The folder renamed and a link to another folder put under its name
    // before the fix-up: the folder pinned gets the group's rights, the one
    // the link leads to keeps its mode.
    void groupWritableAfterSwap()
    {
        if (geteuid() != 0)
            QSKIP("needs root: the privileged chmod reaches the folder held open through /proc/<pid>/fd, which a "
                  "process that holds rights (made non-dumpable) opens to root alone, and the stand-in for pkexec "
                  "runs the helper as this user");
        const QString path = m_dir.filePath(QStringLiteral("swapped"));
        const QString other = m_dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QDir().mkpath(other));
        QCOMPARE(chmod(QFile::encodeName(path).constData(), 0755), 0);
        QCOMPARE(chmod(QFile::encodeName(other).constData(), 0700), 0);
        const PinnedFolder folder(path);
        QVERIFY(folder.isPinned());
        QVERIFY(QDir().rename(path, path + ".old"));
        QVERIFY(QFile::link(other, path));
        QVERIFY(!folder.stillNamed());

        StderrCapture err;
        makeGroupWritable(folder);
        QCOMPARE(err.text(), QByteArray());
        QCOMPARE(int(modeOf(path + ".old")), 0775);
        QCOMPARE(int(modeOf(other)), 0700);
    }

    // A failed fix-up is only said on standard error, never in the log.
    void groupWritableFails()
    {
        const QString path = m_dir.filePath(QStringLiteral("gone"));
        const QByteArray logBefore = meridontest::readFile(logPath());
        StderrCapture err;
        makeGroupWritable(PinnedFolder(path));
        const QByteArray written = err.text();
        const QByteArray line = "fixupPrivileges: Unable to revert permission on directory " + QFile::encodeName(path) + "\n";
        QVERIFY2(written.endsWith(line), written.constData());
        QCOMPARE(meridontest::readFile(logPath()).mid(logBefore.size()), QByteArray());
    }

private:
    QString logPath() const { return m_dir.filePath(QStringLiteral("log")); }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(DestinationFolderTest)
#include "tst_destinationfolder.moc"
