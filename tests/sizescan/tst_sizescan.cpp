// The size scan: which entries count as data files, and how a scan reports and stops.
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/SizeThread.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Picks which expectation column of suffixRules applies: the klb one when the built edition's code
// is exactly "KLB", the cadrine one otherwise.
bool isKlb()
{
    return qstrcmp(kEdition.code, "KLB") == 0;
}

// Creates a file of the given size, and the folders on its way.
bool makeFile(const QString& path, qint64 size)
{
    // The result of making the folders is not checked here; if it fails, the open below fails too,
    // so the caller still sees false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // resize grows the empty file to size bytes without writing data, so a test can ask for any
    // size; false if either the open or the resize fails.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// Keeps the list's order, so comparing these paths also checks the order in which the scan added
// them.
QStringList paths(const QList<QFileInfo>& list)
{
    QStringList result;
    for (const QFileInfo& info : list)
        result << info.absoluteFilePath();
    return result;
}

} // namespace

class SizeScanTest : public QObject
{
    Q_OBJECT
private slots:
    void suffixRules_data()
    {
        // entry: created in the scanned folder, with the data file's size;
        // kind: file, fifo, link (to a data file outside), dirlink (to a
        // folder of data files outside). klb, cadrine: whether it counts.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("klb");
        QTest::addColumn<bool>("cadrine");
        QTest::newRow("x.mrentry") << "x.mrentry" << "file" << true << false;
        QTest::newRow("x.mrkentry") << "x.mrkentry" << "file" << true << false;
        QTest::newRow("x.mrindex") << "x.mrindex" << "file" << true << false;
        QTest::newRow("x.mrkindex") << "x.mrkindex" << "file" << true << false;
        QTest::newRow("x.mrimage") << "x.mrimage" << "file" << false << true;
        QTest::newRow("x.mrin") << "x.mrin" << "file" << false << true;
        // These rows expect the whole text after the first dot to equal a suffix exactly and in
        // the same case; a second dot, a longer, shorter or upper-case suffix, or a trailing
        // ".bak" means the file is not counted.
        QTest::newRow("two dots") << "a.b.mrentry" << "file" << false << false;
        QTest::newRow("two dots cadrine") << "a.b.mrin" << "file" << false << false;
        QTest::newRow("upper case") << "X.MRENTRY" << "file" << false << false;
        QTest::newRow("upper case cadrine") << "X.MRIMAGE" << "file" << false << false;
        QTest::newRow("longer suffix") << "x.mrentryx" << "file" << false << false;
        QTest::newRow("shorter suffix") << "x.mrentr" << "file" << false << false;
        QTest::newRow("prefix of a suffix") << "x.mri" << "file" << false << false;
        QTest::newRow("suffix without dot") << "mrentry" << "file" << false << false;
        QTest::newRow("suffix then more") << "x.mrentry.bak" << "file" << false << false;
        // A name that is only a dot and a suffix, or a file in a hidden folder, still counts.
        QTest::newRow("hidden .mrkindex") << ".mrkindex" << "file" << true << false;
        QTest::newRow("hidden .mrin") << ".mrin" << "file" << false << true;
        QTest::newRow("in a hidden folder") << ".hidden/x.mrentry" << "file" << true << false;
        // A folder whose name carries a data suffix is not counted itself, but the scan goes into
        // it and counts the data file inside.
        QTest::newRow("folder y.mrindex walked") << "y.mrindex/z.mrentry" << "file" << true << false;
        QTest::newRow("folder y.mrin walked") << "y.mrin/z.mrimage" << "file" << false << true;
        QTest::newRow("deep") << "a/b/c/d/e/x.mrkentry" << "file" << true << false;
        // Links and fifos never count, in either edition, whatever their name.
        QTest::newRow("link to a data file") << "l.mrentry" << "link" << false << false;
        QTest::newRow("link to a data file cadrine") << "l.mrin" << "link" << false << false;
        QTest::newRow("link to a folder") << "linked" << "dirlink" << false << false;
        QTest::newRow("fifo") << "p.mrentry" << "fifo" << false << false;
        QTest::newRow("fifo cadrine") << "p.mrimage" << "fifo" << false << false;
    }

    void suffixRules()
    {
        QFETCH(QString, entry);
        QFETCH(QString, kind);
        QFETCH(bool, klb);
        QFETCH(bool, cadrine);
        // Only the column for the edition this program was built as is checked.
        const bool counts = isKlb() ? klb : cadrine;

        QTemporaryDir tmp;
        const QString scanned = tmp.path() + "/scanned";
        const QString outside = tmp.path() + "/outside";
        // The scanned folder is made on its own, because rows of kind link, dirlink or fifo create
        // no file inside it.
        QVERIFY(QDir().mkpath(scanned));
        // Data files of both editions outside the scanned folder, for links to point at.
        for (const char* name : {"o.mrentry", "o.mrin", "o.mrimage"})
            QVERIFY(makeFile(outside + "/" + name, 1000));

        const QString path = scanned + "/" + entry;
        // 4321 differs from the 1000 bytes of each outside file, so a total of 1000, 2000 or 3000
        // would show that a link's target was counted.
        const qint64 size = 4321;
        if (kind == "file") {
            QVERIFY(makeFile(path, size));
        } else if (kind == "fifo") {
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (kind == "link") {
            // The link points at the outside file with the same complete suffix: "l.mrentry"
            // points at "o.mrentry", and "l.mrin" at "o.mrin".
            QVERIFY(QFile::link(outside + "/o." + QFileInfo(entry).completeSuffix(), path));
        } else {
            // dirlink: the entry links to the whole outside folder, which holds three 1000-byte
            // data files.
            QVERIFY(QFile::link(outside, path));
        }

        QList<QFileInfo> list;
        const quint64 total = SizeThread::dirSize(scanned, list);
        QCOMPARE(total, counts ? quint64(size) : quint64(0));
        QCOMPARE(paths(list), counts ? QStringList{path} : QStringList{});
    }

    // Links are not followed, but a data file or a folder reached through one
    // would be missing from the install: it is named, with the reason, among
    // what the scan could not take. Other links are left out without a word.
    void linksNamed_data()
    {
        QTest::addColumn<QString>("entry");  // below the scanned folder; DATA stands for a data file's suffix
        QTest::addColumn<QString>("target"); // below the temporary folder
        QTest::addColumn<QString>("reason"); // empty: not named
        const QString file = QString::fromLatin1(SizeThread::kLinkedFileReason);
        const QString folder = QString::fromLatin1(SizeThread::kLinkedFolderReason);
        // A data-suffixed link is named with the file reason whatever it points at: a data file,
        // nothing at all, or a folder.
        QTest::newRow("data file that is a link") << "l.DATA" << "outside/o.DATA" << file;
        QTest::newRow("data file that is a link to nothing") << "l.DATA" << "outside/missing" << file;
        QTest::newRow("data file that is a link to a folder") << "l.DATA" << "outside" << file;
        QTest::newRow("data folder that is a link") << "index" << "outside" << folder;
        // Any link to a folder is named with the folder reason, even when the folder holds no data
        // files or is the scanned folder itself.
        QTest::newRow("link to a folder without data files") << "docs" << "empty" << folder;
        QTest::newRow("link to a folder, in a sub-folder") << "sub/index" << "outside" << folder;
        QTest::newRow("link to the scanned folder itself") << "sub/again" << "scanned" << folder;
        // Links without a data suffix are skipped without a word, whether they point at a data
        // file or at nothing.
        QTest::newRow("link to a data file, named otherwise") << "notes" << "outside/o.DATA" << QString();
        QTest::newRow("link to nothing, named otherwise") << "README" << "outside/missing" << QString();
    }

    void linksNamed()
    {
        QFETCH(QString, entry);
        QFETCH(QString, target);
        QFETCH(QString, reason);
        // Replacing DATA with the edition's first suffix lets the same rows run in both editions.
        const QString data = QString::fromLatin1(kEdition.dataSuffixes[0]);
        entry.replace("DATA", data);
        target.replace("DATA", data);

        QTemporaryDir tmp;
        const QString scanned = tmp.path() + "/scanned";
        // The two real files give the expected total: 10 + 20 = 30. The link adds nothing to it.
        QVERIFY(makeFile(scanned + "/a." + data, 10));
        QVERIFY(makeFile(scanned + "/sub/b." + data, 20));
        QVERIFY(makeFile(tmp.path() + "/outside/o." + data, 1000));
        QVERIFY(QDir().mkpath(tmp.path() + "/empty"));
        QVERIFY(QFile::link(tmp.path() + "/" + target, scanned + "/" + entry));

        QList<QFileInfo> list;
        QStringList unreadable;
        // The third argument collects what the scan could not take, one line per entry.
        QCOMPARE(SizeThread::dirSize(scanned, list, &unreadable), quint64(30));
        QCOMPARE(list.size(), 2);
        if (reason.isEmpty()) {
            QCOMPARE(unreadable, QStringList());
        } else {
            // Each line is the full path, then the reason in parentheses; isLinkEntry must
            // recognise this form.
            const QString line = scanned + "/" + entry + " (" + reason + ")";
            QCOMPARE(unreadable, QStringList{line});
            QVERIFY(SizeThread::isLinkEntry(line));
        }
    }

    // Everything under the folder adds up, and each sub-folder's data files
    // enter the list together, at the sub-folder's place in the walk.
    void totalsAndDepthFirstOrder()
    {
        const char* suffix = kEdition.dataSuffixes[0];
        QTemporaryDir tmp;
        quint64 expected = 0;
        QStringList created;
        for (int folder = 0; folder < 4; ++folder) {
            for (int file = 0; file < 5; ++file) {
                // Every size is distinct and above zero: folder 2, file 3 gives 2004. The twenty
                // sizes add up to 5000 × (0+1+2+3) + 4 × 15 = 30060, and top's 7 bytes make 30067.
                const qint64 size = 1000 * folder + file + 1;
                const QString path = QString("%1/sub%2/deeper/f%3.%4").arg(tmp.path()).arg(folder).arg(file).arg(suffix);
                QVERIFY(makeFile(path, size));
                // The .txt files of 999 bytes lie beside each "deeper" folder. They must be walked
                // past but never counted.
                QVERIFY(makeFile(QString("%1/sub%2/other%3.txt").arg(tmp.path()).arg(folder).arg(file), 999));
                expected += quint64(size);
                created << path;
            }
        }
        QVERIFY(makeFile(tmp.path() + "/top." + suffix, 7));
        expected += 7;
        created << tmp.path() + "/top." + suffix;

        QList<QFileInfo> list;
        QCOMPARE(SizeThread::dirSize(tmp.path(), list), expected);
        const QStringList found = paths(list);
        // Comparing as sets ignores order. The size check next catches any file listed twice.
        QCOMPARE(QSet<QString>(found.begin(), found.end()), QSet<QString>(created.begin(), created.end()));
        QCOMPARE(found.size(), created.size());
        // For each sub-folder, its first path must be followed by four more from the same
        // sub-folder. Its five files therefore form one unbroken run, while top's file may sit
        // anywhere.
        for (int folder = 0; folder < 4; ++folder) {
            const QString marker = QString("/sub%1/").arg(folder);
            int first = 0;
            while (first < found.size() && !found.at(first).contains(marker))
                ++first;
            QVERIFY(first + 5 <= found.size());
            for (int i = first; i < first + 5; ++i)
                QVERIFY2(found.at(i).contains(marker), qPrintable(found.join('\n')));
        }
        // Each entry carries its file's size for the readers of the list.
        for (const QFileInfo& info : list)
            QCOMPARE(info.size(), QFileInfo(info.absoluteFilePath()).size());
    }

    void appendsToTheList()
    {
        QTemporaryDir tmp;
        QVERIFY(makeFile(tmp.path() + "/a." + kEdition.dataSuffixes[0], 5));
        // The list is seeded with "/earlier": dirSize must append to it and keep what was already
        // there.
        QList<QFileInfo> list{QFileInfo("/earlier")};
        QCOMPARE(SizeThread::dirSize(tmp.path(), list), quint64(5));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.first().absoluteFilePath(), QString("/earlier"));
    }

    void notAFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing";
        // A path that is missing, or one that names a file rather than a folder, yields 0 and adds
        // nothing to the list.
        QTest::newRow("a data file itself") << QString("x.") + kEdition.dataSuffixes[0];
    }

    void notAFolder()
    {
        QFETCH(QString, name);
        QTemporaryDir tmp;
        QVERIFY(makeFile(tmp.path() + "/x." + kEdition.dataSuffixes[0], 100));
        QList<QFileInfo> list;
        QCOMPARE(SizeThread::dirSize(tmp.path() + "/" + name, list), quint64(0));
        QVERIFY(list.isEmpty());
    }

    // A scan told to stop returns between entries with what it has.
    void stopsWhenAsked()
    {
        QTemporaryDir tmp;
        for (int i = 0; i < 10; ++i)
            QVERIFY(makeFile(QString("%1/d%2/f.%3").arg(tmp.path()).arg(i).arg(kEdition.dataSuffixes[0]), 10));
        // total starts at 1, so reading 0 afterwards shows that dirSize itself returned 0.
        quint64 total = 1;
        QList<QFileInfo> list;
        QScopedPointer<QThread> thread(QThread::create([&] {
            // Interruption is requested before the scan starts. The scan is therefore expected to
            // stop before taking any of the ten 10-byte files.
            QThread::currentThread()->requestInterruption();
            total = SizeThread::dirSize(tmp.path(), list);
        }));
        thread->start();
        // Bounded, so a scan that ignores the request fails the case instead of hanging it.
        QVERIFY(thread->wait(30000));
        QCOMPARE(total, quint64(0));
        QVERIFY(list.isEmpty());
    }

    // The thread reports once, with the folder and the total, and keeps the
    // files it found, each with its identity (the copy checks it).
    void threadReportsOnce()
    {
        QTemporaryDir tmp;
        QVERIFY(makeFile(tmp.path() + "/a/x." + kEdition.dataSuffixes[0], 300));
        // The two data files use different suffixes and give 300 + 200 = 500; z.txt is left out.
        QVERIFY(makeFile(tmp.path() + "/y." + kEdition.dataSuffixes[1], 200));
        QVERIFY(makeFile(tmp.path() + "/z.txt", 100));
        // The thread has no parent; it is destroyed at the end of this scope, after the wait.
        SizeThread thread(nullptr, tmp.path());
        QSignalSpy spy(&thread, &SizeThread::pathSize);
        thread.start();
        QVERIFY(thread.wait(30000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), tmp.path());
        QCOMPARE(spy.at(0).at(1).value<quint64>(), quint64(500));
        QCOMPARE(thread.foundFiles().size(), 2);
        QCOMPARE(thread.foundIdentities().size(), 2);
        for (int i = 0; i < 2; ++i) {
            // foundIdentities runs parallel to foundFiles by index. Each identity has a non-zero
            // inode and equals a fresh identityOf of the same path.
            const FileIdentity found = thread.foundIdentities()[i];
            QVERIFY(found.inode != 0);
            QVERIFY(found == identityOf(thread.foundFiles()[i].absoluteFilePath()));
        }
    }

    // Deleting the thread object while its scan runs stops the scan first.
    void deletedWhileRunning()
    {
        QTemporaryDir tmp;
        // 200 folders of 20 one-byte files give 4000 entries. The scan is then likely still
        // running when the object is deleted right after start.
        for (int i = 0; i < 200; ++i) {
            for (int j = 0; j < 20; ++j)
                QVERIFY(makeFile(QString("%1/d%2/f%3.%4").arg(tmp.path()).arg(i).arg(j).arg(kEdition.dataSuffixes[0]), 1));
        }
        // Five rounds, each deleting a freshly started thread.
        for (int round = 0; round < 5; ++round) {
            auto* thread = new SizeThread(nullptr, tmp.path());
            thread->start();
            delete thread; // would abort the program while run() executes
        }
    }
};

// GUI-less main: these cases create no widgets.
QTEST_GUILESS_MAIN(SizeScanTest)
#include "tst_sizescan.moc"
