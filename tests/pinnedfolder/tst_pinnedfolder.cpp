// The destination folder held open: which names it takes, when its name still
// leads to it, and that a child started in it writes there whatever the name
// means by then. Plain folders in a temporary folder; no root needed.
#include "MacSpecific/TRNV/PinnedFolder.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

class PinnedFolderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString at(const QString& name) const { return m_dir.path() + "/" + name; }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).removeRecursively() && QDir().mkpath(m_dir.path()));
        QVERIFY(QDir().mkpath(at("folder")));
        QVERIFY(QDir().mkpath(at("other/folder")));
        QVERIFY(QFile::link(at("folder"), at("link")));
        QVERIFY(QFile::link(at("other"), at("parent link")));
        QFile file(at("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void pin_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error"); // 0: pinned
        QTest::newRow("folder") << "folder" << 0;
        QTest::newRow("trailing slashes") << "folder//" << 0;
        QTest::newRow("a link to a folder in the path") << "parent link/folder" << 0;
        QTest::newRow("link") << "link" << ENOTDIR;
        // A trailing slash or "." would have the link followed.
        QTest::newRow("link, trailing slash") << "link/" << ENOTDIR;
        QTest::newRow("link, dot") << "link/." << EINVAL;
        QTest::newRow("dot dot") << "folder/.." << EINVAL;
        QTest::newRow("missing") << "missing" << ENOENT;
        QTest::newRow("a file") << "file" << ENOTDIR;
    }

    // Only a folder that is itself under the name is pinned.
    void pin()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        const PinnedFolder folder(at(name));
        QCOMPARE(folder.isPinned(), error == 0);
        QCOMPARE(folder.error(), error);
        QCOMPARE(folder.stillNamed(), error == 0);
        QCOMPARE(folder.path(), at(name));
    }

    void stillNamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("change"); // a shell command run in the temporary folder
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("nowAt");  // where the pinned folder is then; "" when gone
        QTest::newRow("untouched") << "folder" << "true" << true << "folder";
        QTest::newRow("untouched, trailing slash") << "folder/" << "true" << true << "folder";
        QTest::newRow("renamed away") << "folder" << "mv folder renamed" << false << "renamed";
        QTest::newRow("a link in its place") << "folder/" << "mv folder renamed && ln -s other folder" << false << "renamed";
        QTest::newRow("a link to itself in its place") << "folder" << "mv folder renamed && ln -s renamed folder" << false << "renamed";
        QTest::newRow("another folder in its place") << "folder" << "mv folder renamed && mkdir folder" << false << "renamed";
        QTest::newRow("removed") << "folder" << "rmdir folder" << false << "";
        QTest::newRow("a folder above replaced") << "other/folder" << "mv other old && mkdir -p new/folder && ln -s new other"
                                                 << false << "old/folder";
    }

    // The name is compared with the folder as it is now; a child started in
    // the folder writes into it, wherever it is.
    void stillNamed()
    {
        QFETCH(QString, name);
        QFETCH(QString, change);
        QFETCH(bool, named);
        QFETCH(QString, nowAt);
        const PinnedFolder folder(at(name));
        QVERIFY(folder.isPinned());
        QProcess shell;
        shell.setWorkingDirectory(m_dir.path());
        shell.start("/bin/sh", {"-c", change});
        QVERIFY2(shell.waitForFinished(60000) && shell.exitCode() == 0, shell.readAllStandardError().constData());

        QCOMPARE(folder.stillNamed(), named);
        QCOMPARE(folder.currentName(), nowAt.isEmpty() ? QString() : at(nowAt));
        QProcess child;
        child.setWorkingDirectory(folder.pathForChild());
        child.start("/bin/sh", {"-c", "echo here > ./written"});
        QVERIFY2(child.waitForFinished(60000), "waited for the child to write");
        if (nowAt.isEmpty())
            return; // a removed folder takes no new entry
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(QFile::exists(at(nowAt) + "/written"));
        QVERIFY(!QFile::exists(at("other/written")));
        QVERIFY(!QFile::exists(at("new/folder/written")));
    }

    // The copy thread's own descriptor stays valid when the page's goes.
    void duplicateOutlivesTheOriginal()
    {
        PinnedFolder copy;
        {
            const PinnedFolder folder(at("folder"));
            copy = folder.duplicate();
        }
        QVERIFY(copy.isPinned());
        QVERIFY(copy.stillNamed());
        QCOMPARE(copy.path(), at("folder"));
    }
};

QTEST_GUILESS_MAIN(PinnedFolderTest)
#include "tst_pinnedfolder.moc"
