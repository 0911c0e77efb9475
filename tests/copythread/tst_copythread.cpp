// The copy thread with real files and the real "/bin/cp" and "/bin/mv"; the
// cases that need a misbehaving tool replace it inside a private copy of the
// file system (tests/support/private-root).
#include "MacSpecific/TRNV/CopyThread.h"
#include "MacSpecific/TRNV/FileIdentity.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "tests/support/PrivateRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kInitial = QStringLiteral("The source database data files couldn't be found.");
const QByteArray kLogPrefix = "DOVO300 Installer: ";

// What one run reported, as its receiver in the GUI thread saw it.
struct Run {
    QStringList events;            // "result <code> <text>", "copied <n>", "finished"
    bool nullSuccessText = false;  // a result 0 came with a null text
    QByteArray standardError;      // what the program wrote to its standard error meanwhile
};

// The events of a run in which the first `done` files succeed.
QStringList doneEvents(int done)
{
    QStringList events{"result -100 " + kInitial};
    for (int i = 1; i <= done; ++i)
        events << "result 0 " << QString("copied %1").arg(i);
    return events;
}

// Sends this process's standard error to a file until take() is called.
class StderrCapture
{
public:
    explicit StderrCapture(const QString& path)
        : m_file(path)
    {
        m_file.open(QIODevice::ReadWrite | QIODevice::Truncate);
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { take(); }
    QByteArray take()
    {
        if (m_saved < 0)
            return QByteArray();
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QFile m_file;
    int m_saved = -1;
};

QByteArray contentFor(const QString& name)
{
    return "data of " + name.toUtf8() + "\n";
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class CopyThreadTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_source;
    QString m_dest;

    // A data file under the source folder, appended to sResultList as the scan would.
    QString addFile(const QString& relativePath)
    {
        const QString path = m_source + "/" + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray content = contentFor(QFileInfo(path).fileName());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        sResultList.append(QFileInfo(path));
        sResultIdentities.append(identityOf(path));
        return path;
    }

    // Runs one thread to its end. `prepare` may connect hooks (direct
    // connections run in the worker, between two files).
    Run runThread(const std::function<void(CopyThread*)>& prepare = {})
    {
        Run run;
        QObject receiver;
        CopyThread thread(nullptr, PinnedFolder(m_dest));
        connect(&thread, &CopyThread::copyResult, &receiver, [&run](int code, const QString& text) {
            run.events << "result " + QString::number(code) + " " + text;
            if (code == 0 && text.isNull())
                run.nullSuccessText = true;
        });
        connect(&thread, &CopyThread::copiedFile, &receiver,
                [&run](int index) { run.events << QString("copied %1").arg(index); });
        connect(&thread, &QThread::finished, &receiver, [&run] { run.events << "finished"; });
        if (prepare)
            prepare(&thread);
        StderrCapture capture(m_dir->filePath("stderr"));
        thread.start();
        thread.wait();
        run.standardError = capture.take();
        // The receiver's queued calls, in the order they were posted.
        QCoreApplication::sendPostedEvents();
        return run;
    }

    // What the probe reported, run in a private root whose tool is script.
    struct ProbeRun {
        bool skipped = false; // no private root on this machine
        bool ran = false;
        QStringList events;
        QByteArray standardError;
    };

    // Runs the probe over files inside a private root in which the run's
    // tool is replaced by script (or removed, for an empty script); the real
    // tool is kept as "real tool" in the temporary folder, for a script to run.
    ProbeRun runProbeWithTool(bool move, const QByteArray& script, const QStringList& files)
    {
        ProbeRun run;
        const QString tool = move ? "/bin/mv" : "/bin/cp";
        const QString fake = m_dir->filePath("fake tool");
        QFile f(fake);
        if (!f.open(QIODevice::WriteOnly) || f.write(script) != script.size())
            return run;
        f.close();

        QProcess p;
        meridontest::startInPrivateRoot(
            p, {{}, {m_dir->path()}, {}}, "/bin/sh",
            QStringList{"-c",
                        "cp -p \"$1\" \"$3\" && if [ -s \"$2\" ]; then cat \"$2\" > \"$1\" && chmod 755 \"$1\"; "
                        "else rm -f \"$1\"; fi && shift 3 && exec \"$@\"",
                        "sh", tool, fake, m_dir->filePath("real tool"), COPYTHREAD_PROBE, move ? "move" : "copy", m_dest}
                + files);
        if (!p.waitForFinished(120000))
            return run;
        run.standardError = p.readAllStandardError();
        if (p.exitCode() == 77) {
            run.skipped = true;
            return run;
        }
        run.ran = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            if (line.startsWith("result ")) {
                const int space = line.indexOf(' ', 7);
                run.events << QString::fromUtf8(line.left(space + 1) + QByteArray::fromPercentEncoding(line.mid(space + 1)));
            } else if (!line.isEmpty()) {
                run.events << QString::fromUtf8(line);
            }
        }
        return run;
    }

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_source = m_dir->filePath("source");
        m_dest = m_dir->filePath("dest");
        QVERIFY(QDir().mkpath(m_source));
        QVERIFY(QDir().mkpath(m_dest));
        sResultList.clear();
        sResultIdentities.clear();
        sCopyFiles = false;
    }

    void cleanup()
    {
        sResultList.clear();
        sResultIdentities.clear();
        sCopyFiles = false;
        qunsetenv("LC_ALL");
    }

    void everyFileDone_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<int>("count");
        for (bool move : {false, true}) {
            for (int count : {0, 1, 3})
                QTest::addRow("%s %d", move ? "move" : "copy", count) << move << count;
        }
    }

    // N files: N+1 results, copiedFile 1..N, then finished(); sub-folders flattened.
    void everyFileDone()
    {
        QFETCH(bool, move);
        QFETCH(int, count);
        sCopyFiles = move;
        const QStringList names{"a.mrentry", "b.mrkindex", "c.mrindex"};
        const QStringList folders{"", "sub/", "sub/deeper/"};
        QStringList sources;
        for (int i = 0; i < count; ++i)
            sources << addFile(folders[i] + names[i]);

        const Run run = runThread();

        QCOMPARE(run.events, doneEvents(count) << "finished");
        QVERIFY(!run.nullSuccessText);
        QVERIFY(run.standardError.isEmpty());
        QCOMPARE(filesIn(m_dest), names.mid(0, count));
        for (int i = 0; i < count; ++i) {
            QCOMPARE(readAll(m_dest + "/" + names[i]), contentFor(names[i]));
            QCOMPARE(QFile::exists(sources[i]), !move);
        }
    }

    // Copying keeps the source, its mode and its times, and replaces a file of
    // the same name already in the destination. The run leaves the mask at 022.
    void copyPreservesModesAndTimes()
    {
        const QDateTime old = QDateTime::fromString("2001-02-03T04:05:06Z", Qt::ISODate);
        struct Case {
            QString name;
            mode_t mode;
        };
        const QList<Case> cases{{"private.mrentry", 0600}, {"shared.mrindex", 0664}, {"locked.mrkentry", 0444}};
        for (const Case& c : cases) {
            const QString path = addFile(c.name);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
            f.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), c.mode) == 0);
        }
        QFile stale(m_dest + "/shared.mrindex");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale content that is longer than the new one\n");
        stale.close();

        const mode_t before = umask(077);
        const Run run = runThread();
        const mode_t after = umask(before);

        QCOMPARE(run.events, doneEvents(3) << "finished");
        QCOMPARE(after, mode_t(022));
        for (const Case& c : cases) {
            const QString copy = m_dest + "/" + c.name;
            QCOMPARE(readAll(copy), contentFor(c.name));
            QCOMPARE(readAll(m_source + "/" + c.name), contentFor(c.name));
            struct stat st;
            QVERIFY(::stat(QFile::encodeName(copy).constData(), &st) == 0);
            QCOMPARE(st.st_mode & 07777, c.mode);
            QCOMPARE(QFileInfo(copy).lastModified().toUTC(), old);
        }
    }

    void failureStopsTheWalk_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<int>("failing"); // k, counted from 1, of 4 files
        for (bool move : {false, true}) {
            const char* mode = move ? "move" : "copy";
            QTest::addRow("%s: file 1 refused", mode) << move << 1;
            QTest::addRow("%s: file 2 refused", mode) << move << 2;
            QTest::addRow("%s: file 4 refused", mode) << move << 4;
        }
    }

    // A failure of the tool at file k (a folder stands under the file's name
    // in the destination): files 1..k-1 done and kept, the tool's report as
    // the last result (naming the destination) and on standard error, files
    // after k untouched.
    void failureStopsTheWalk()
    {
        QFETCH(bool, move);
        QFETCH(int, failing);
        sCopyFiles = move;
        QStringList names;
        QStringList sources;
        for (int i = 1; i <= 4; ++i) {
            names << QString("file%1.mrentry").arg(i);
            sources << addFile(names.last());
        }
        QVERIFY(QDir().mkdir(m_dest + "/" + names[failing - 1]));

        const Run run = runThread();

        QCOMPARE(run.events.mid(0, run.events.size() - 2), doneEvents(failing - 1));
        QCOMPARE(run.events.last(), QString("finished"));
        const QString last = run.events[run.events.size() - 2];
        QVERIFY2(run.standardError.startsWith(kLogPrefix), run.standardError.constData());
        const QByteArray report = run.standardError.mid(kLogPrefix.size());
        QVERIFY(report.endsWith('\n'));
        // The tool names what it could not replace, as "./<file>" in its working folder.
        QVERIFY2(report.contains("'./" + names[failing - 1].toUtf8() + "'"), report.constData());
        QCOMPARE(last, "result -100 Error message is:\n"
                     + QString::fromUtf8(report).replace("'./", "'" + m_dest + "/"));

        QCOMPARE(filesIn(m_dest), names.mid(0, failing - 1));
        for (int i = 0; i < 4; ++i) {
            if (i < failing - 1) {
                QCOMPARE(readAll(m_dest + "/" + names[i]), contentFor(names[i]));
                QCOMPARE(QFile::exists(sources[i]), !move);
            } else {
                QCOMPARE(readAll(sources[i]), contentFor(names[i]));
            }
        }
    }

    void destinationReplaced_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("replacement"); // under the name afterwards: "nothing", "link" or "folder"
        QTest::addColumn<int>("done");            // files done when the name changes, of 3
        for (bool move : {false, true}) {
            const char* mode = move ? "move" : "copy";
            for (const char* replacement : {"nothing", "link", "folder"}) {
                QTest::addRow("%s: %s, before file 1", mode, replacement) << move << replacement << 0;
                QTest::addRow("%s: %s, after file 2", mode, replacement) << move << replacement << 2;
            }
            QTest::addRow("%s: link, after the last file", mode) << move << "link" << 3;
        }
    }

    // The destination renamed between two files, and a link to another folder,
    // another folder or nothing put under its name: the files done stay in the
    // folder the run was given, wherever it now is; nothing reaches the other
    // folder; the run fails with the folder's old and new names, also when
    // the change came after the last file.
    void destinationReplaced()
    {
        QFETCH(bool, move);
        QFETCH(QString, replacement);
        QFETCH(int, done);
        sCopyFiles = move;
        const QStringList names{"a.mrentry", "b.mrindex", "c.mrkentry"};
        QStringList sources;
        for (const QString& name : names)
            sources << addFile(name);
        const QString renamed = m_dir->filePath("dest renamed");
        const QString elsewhere = m_dir->filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        const auto replace = [&] {
            QDir().rename(m_dest, renamed);
            if (replacement == "link")
                QFile::link(elsewhere, m_dest);
            else if (replacement == "folder")
                QDir().mkdir(m_dest);
        };

        const Run run = runThread([&](CopyThread* thread) {
            if (done == 0)
                connect(thread, &CopyThread::copyResult, thread, replace, Qt::DirectConnection);
            else
                connect(thread, &CopyThread::copiedFile, thread, [&](int index) {
                    if (index == done)
                        replace();
                }, Qt::DirectConnection);
        });

        const QString failure = "result -100 The destination folder " + m_dest
            + " was renamed or replaced during the install.\nThe folder prepared for the install is now " + renamed
            + QString(".\nThe install was stopped after %1 of 3 data files.").arg(done);
        QCOMPARE(run.events, doneEvents(done) << failure << "finished");
        QCOMPARE(filesIn(renamed), names.mid(0, done));
        for (int i = 0; i < 3; ++i) {
            if (i < done)
                QCOMPARE(readAll(renamed + "/" + names[i]), contentFor(names[i]));
            QCOMPARE(readAll(sources[i]), i < done && move ? QByteArray("<missing>") : contentFor(names[i]));
        }
        QCOMPARE(filesIn(elsewhere), QStringList());
        if (replacement == "folder")
            QCOMPARE(filesIn(m_dest), QStringList());
    }

    void awkwardPaths_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("name");
        const QStringList names{
            "two  blanks.mrentry",
            " leading and trailing .mrentry",
            "it's \"quoted\".mrentry",
            "Größe € ő 数据.mrentry",
            "$(touch injected); `touch injected` *.mrentry",
            "back\\slash\nand line feed.mrentry",
            "-f.mrentry",
        };
        for (bool move : {false, true}) {
            for (const QString& name : names)
                QTest::addRow("%s %s", move ? "move" : "copy", qPrintable(name)) << move << name;
        }
    }

    // Each path reaches the tool as one argument, byte for byte: no shell.
    void awkwardPaths()
    {
        QFETCH(bool, move);
        QFETCH(QString, name);
        sCopyFiles = move;
        m_source = m_dir->filePath("source 'folder' ü");
        m_dest = m_dir->filePath("dest \"folder\" é");
        QVERIFY(QDir().mkpath(m_dest));
        const QString source = addFile("sub folder/" + name);

        const Run run = runThread();

        QCOMPARE(run.events, doneEvents(1) << "finished");
        QCOMPARE(filesIn(m_dest), QStringList{name});
        QCOMPARE(readAll(m_dest + "/" + name), contentFor(name));
        QCOMPARE(QFile::exists(source), !move);
        QVERIFY(!QFile::exists("injected"));
        QVERIFY(!QFile::exists(m_dest + "/injected"));
    }

    void nameClashFailsFirst_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("move, same name") << true << "a/x.mrentry" << "b/x.mrentry";
        QTest::newRow("copy, same name") << false << "a/x.mrentry" << "a/b/x.mrentry";
    }

    // Names that would land on one destination file: nothing is touched, and
    // the failure names the files. (Names that differ in case or Unicode form
    // only: tests/destinationnames and the hostile-input cases.)
    void nameClashFailsFirst()
    {
        QFETCH(bool, move);
        QFETCH(QString, first);
        QFETCH(QString, second);
        sCopyFiles = move;
        const QStringList sources{addFile("before.mrentry"), addFile(first), addFile("between.mrindex"),
                                  addFile(second), addFile("after.mrentry")};

        const Run run = runThread();

        QCOMPARE(run.events.size(), 3);
        QCOMPARE(run.events[0], "result -100 " + kInitial);
        QVERIFY2(run.events[1].startsWith("result -100 "), qPrintable(run.events[1]));
        QVERIFY2(run.events[1].contains("\n" + sources[1] + "\n" + sources[3]), qPrintable(run.events[1]));
        QVERIFY2(!run.events[1].contains("before.mrentry"), qPrintable(run.events[1]));
        QCOMPARE(run.events[2], QString("finished"));
        QCOMPARE(filesIn(m_dest), QStringList());
        for (const QString& source : sources)
            QCOMPARE(readAll(source), contentFor(QFileInfo(source).fileName()));
    }

    // The run works on the list as it was at its start.
    void listTakenAtStart()
    {
        for (const char* name : {"one.mrentry", "two.mrentry", "three.mrentry"})
            addFile(name);
        const QString late = addFile("late.mrentry");
        sResultList.removeLast();
        sResultIdentities.removeLast();

        const Run run = runThread([&](CopyThread* thread) {
            connect(thread, &CopyThread::copiedFile, thread, [&](int index) {
                if (index == 1) {
                    sResultList.removeLast();
                    sResultList.append(QFileInfo(late));
                }
            }, Qt::DirectConnection);
        });

        QCOMPARE(run.events, doneEvents(3) << "finished");
        QCOMPARE(filesIn(m_dest), (QStringList{"one.mrentry", "three.mrentry", "two.mrentry"}));
    }

    // A list of files that does not come with the scan's identities is not
    // installed from: nothing is touched.
    void identitiesMissing()
    {
        const QString source = addFile("a.mrentry");
        sResultIdentities.clear();

        const Run run = runThread();

        QCOMPARE(run.events, doneEvents(0) << "result -100 The data files to install are not those of the source scan."
                                           << "finished");
        QCOMPARE(filesIn(m_dest), QStringList());
        QCOMPARE(readAll(source), contentFor("a.mrentry"));
    }

    void sourceNotAsScanned_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("replacement"); // what stands under the second file's name when the run starts
        QTest::addColumn<QString>("kind");        // how the failure names it; empty: the file is gone
        for (bool move : {false, true}) {
            const char* mode = move ? "move" : "copy";
            QTest::addRow("%s: link to a secret file", mode) << move << "link" << "a symbolic link";
            QTest::addRow("%s: named pipe", mode) << move << "pipe" << "a named pipe";
            QTest::addRow("%s: another file", mode) << move << "file" << "another file";
            QTest::addRow("%s: hard link to a secret file", mode) << move << "hard link" << "another file";
            QTest::addRow("%s: folder", mode) << move << "folder" << "a folder";
            QTest::addRow("%s: gone", mode) << move << "gone" << QString();
        }
    }

    // A data file replaced after the scan (by the owner of the source folder,
    // say): the run stops at it and says so; the file before it is done, the
    // one after it untouched; what the replacement leads to is neither read
    // nor moved, and a pipe blocks nothing.
    void sourceNotAsScanned()
    {
        QFETCH(bool, move);
        QFETCH(QString, replacement);
        QFETCH(QString, kind);
        sCopyFiles = move;
        const QStringList names{"a.mrentry", "b.mrindex", "c.mrkentry"};
        QStringList sources;
        for (const QString& name : names)
            sources << addFile(name);
        const QString secret = m_dir->filePath("secret");
        const QByteArray secretData = "root's own\n";
        QFile secretFile(secret);
        QVERIFY(secretFile.open(QIODevice::WriteOnly) && secretFile.write(secretData) == secretData.size());
        secretFile.close();
        QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0600) == 0);
        const QByteArray second = QFile::encodeName(sources[1]);
        // Made before the data file goes, so that it cannot be given its number.
        const QString other = m_dir->filePath("other");
        QFile otherFile(other);
        QVERIFY(otherFile.open(QIODevice::WriteOnly) && otherFile.write("another\n") == 8);
        otherFile.close();
        QVERIFY(QFile::remove(sources[1]));
        if (replacement == "link")
            QVERIFY(QFile::link(secret, sources[1]));
        else if (replacement == "hard link")
            QVERIFY(::link(QFile::encodeName(secret).constData(), second.constData()) == 0);
        else if (replacement == "pipe")
            QVERIFY(::mkfifo(second.constData(), 0666) == 0);
        else if (replacement == "folder")
            QVERIFY(QDir().mkdir(sources[1]));
        else if (replacement == "file")
            QVERIFY(::rename(QFile::encodeName(other).constData(), second.constData()) == 0);

        const Run run = runThread();

        const QString text = kind.isEmpty()
            ? "The data file " + sources[1] + " could not be opened: No such file or directory"
            : "The data file " + sources[1] + " is no longer the file the source scan found: " + kind
                + " stands under its name now.";
        QCOMPARE(run.events, doneEvents(1) << "result -100 " + text + "\nThe install was stopped after 1 of 3 data files."
                                           << "finished");
        QCOMPARE(QDir(m_dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{names[0]});
        QCOMPARE(readAll(secret), secretData);
        QCOMPARE(readAll(sources[2]), contentFor(names[2]));
        if (!kind.isEmpty())
            QVERIFY(QFileInfo::exists(sources[1]) || QFileInfo(sources[1]).isSymLink());
    }

    void sourceSwappedAsToolStarts_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("kind");
        for (bool move : {false, true}) {
            const char* mode = move ? "move" : "copy";
            QTest::addRow("%s: link to a secret file", mode) << move << "link" << "a symbolic link";
            QTest::addRow("%s: named pipe", mode) << move << "pipe" << "a named pipe";
            QTest::addRow("%s: another file", mode) << move << "file" << "another file";
        }
    }

    // The first data file replaced after every check the run makes before
    // the tool starts (the tool itself does it, then runs the real one): the
    // copy still reads the file it checked and succeeds with its data; the
    // move, which renames by name, finds that what arrived is not the file
    // and stops. Either way the secret file stays as it was and unread.
    void sourceSwappedAsToolStarts()
    {
        QFETCH(bool, move);
        QFETCH(QString, replacement);
        QFETCH(QString, kind);
        const QString first = addFile("first.mrentry");
        const QString second = addFile("second.mrentry");
        const QString secret = m_dir->filePath("secret");
        QFile secretFile(secret);
        QVERIFY(secretFile.open(QIODevice::WriteOnly) && secretFile.write("root's own\n") == 11);
        secretFile.close();
        const QByteArray swapped = QFile::encodeName(first);
        // The other file is made before the data file goes, so that it cannot be given its number.
        const QByteArray other = QFile::encodeName(m_dir->filePath("other"));
        const QByteArray put = replacement == "link" ? "ln -s '" + QFile::encodeName(secret) + "' '" + swapped + "'"
            : replacement == "pipe"                  ? "mkfifo '" + swapped + "'"
                                                     : "ln '" + other + "' '" + swapped + "'";
        const QByteArray mark = QFile::encodeName(m_dir->filePath("swapped"));
        const QByteArray script = "#!/bin/sh\n"
            "if [ ! -e '" + mark + "' ]; then touch '" + mark + "' && echo another > '" + other + "' && rm -f '" + swapped
            + "' && " + put + " || exit 9; fi\n"
            "exec '" + QFile::encodeName(m_dir->filePath("real tool")) + "' \"$@\"\n";

        const ProbeRun run = runProbeWithTool(move, script, {first, second});
        if (run.skipped)
            QSKIP(("replacing a system tool needs a private root (root, or user namespaces with overlay mounts): "
                   + run.standardError.trimmed()).constData());
        QVERIFY2(run.ran, run.standardError.constData());
        QCOMPARE(readAll(secret), QByteArray("root's own\n"));
        if (move) {
            const QString text = "The data file " + first + " was replaced while it was moved: " + kind
                + " was moved to " + m_dest + "/first.mrentry in its place and left there.";
            QCOMPARE(run.events, doneEvents(0) << "result -100 " + text + "\nThe install was stopped after 0 of 2 data files."
                                               << "finished");
            QCOMPARE(readAll(second), contentFor("second.mrentry"));
        } else {
            QCOMPARE(run.events, doneEvents(2) << "finished");
            QCOMPARE(readAll(m_dest + "/first.mrentry"), contentFor("first.mrentry"));
            QVERIFY(!QFileInfo(m_dest + "/first.mrentry").isSymLink());
        }
        QCOMPARE(run.standardError, QByteArray());
    }

    void sourceFolderSwappedAsToolStarts_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("copy") << false;
        QTest::newRow("move") << true;
    }

    // The source folder renamed and replaced by a link to a folder of root's
    // that holds files under the data files' names, after every check the
    // run makes before the first tool starts: the first file still comes
    // from the folder the scan found (the copy reads the file it checked, the
    // move renames it in the folder held), the second is refused, and root's
    // files stay where they are, as they were.
    void sourceFolderSwappedAsToolStarts()
    {
        QFETCH(bool, move);
        const QString first = addFile("first.mrentry");
        const QString second = addFile("second.mrentry");
        const QString decoy = m_dir->filePath("decoy");
        QVERIFY(QDir().mkdir(decoy));
        for (const QString& name : {QStringLiteral("first.mrentry"), QStringLiteral("second.mrentry")}) {
            QFile f(decoy + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("root's own\n") == 11);
        }
        const QByteArray source = QFile::encodeName(m_source);
        const QByteArray mark = QFile::encodeName(m_dir->filePath("swapped"));
        const QByteArray script = "#!/bin/sh\n"
            "if [ ! -e '" + mark + "' ]; then touch '" + mark + "' && mv '" + source + "' '" + source + ".away' && ln -s '"
            + QFile::encodeName(decoy) + "' '" + source + "' || exit 9; fi\n"
            "exec '" + QFile::encodeName(m_dir->filePath("real tool")) + "' \"$@\"\n";

        const ProbeRun run = runProbeWithTool(move, script, {first, second});
        if (run.skipped)
            QSKIP(("replacing a system tool needs a private root (root, or user namespaces with overlay mounts): "
                   + run.standardError.trimmed()).constData());
        QVERIFY2(run.ran, run.standardError.constData());
        const QString text = "The data file " + second
            + " is no longer the file the source scan found: another file stands under its name now.";
        QCOMPARE(run.events, doneEvents(1) << "result -100 " + text + "\nThe install was stopped after 1 of 2 data files."
                                           << "finished");
        QCOMPARE(readAll(m_dest + "/first.mrentry"), contentFor("first.mrentry"));
        for (const QString& name : {QStringLiteral("first.mrentry"), QStringLiteral("second.mrentry")})
            QCOMPARE(readAll(decoy + "/" + name), QByteArray("root's own\n"));
        QCOMPARE(QDir(m_dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{"first.mrentry"});
    }

    void plantedInDestination_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("planted"); // under every data file's name in the destination before the run
        for (bool move : {false, true}) {
            const char* mode = move ? "move" : "copy";
            for (const char* planted : {"link", "hard link", "pipe", "file of another user"})
                QTest::addRow("%s: %s", mode, planted) << move << planted;
        }
    }

    // What another user put in the destination under the data files' names:
    // each file arrives as a file of its own, with the source's owner; the
    // file a link leads to keeps its data and owner, and a pipe blocks
    // nothing.
    void plantedInDestination()
    {
        QFETCH(bool, move);
        QFETCH(QString, planted);
        if (planted == "file of another user" && geteuid() != 0)
            QSKIP("a file of another user needs root to make");
        sCopyFiles = move;
        const QStringList names{"a.mrentry", "b.mrindex", "c.mrkentry"};
        for (const QString& name : names)
            addFile(name);
        const QString victim = m_dir->filePath("victim");
        const QByteArray victimData = "another user's own\n";
        QFile victimFile(victim);
        QVERIFY(victimFile.open(QIODevice::WriteOnly) && victimFile.write(victimData) == victimData.size());
        victimFile.close();
        const QByteArray victimName = QFile::encodeName(victim);
        QVERIFY(::chmod(victimName.constData(), 0600) == 0);
        if (geteuid() == 0)
            QVERIFY(::chown(victimName.constData(), 65534, 65534) == 0);
        struct stat victimBefore;
        QVERIFY(::stat(victimName.constData(), &victimBefore) == 0);
        for (const QString& name : names) {
            const QByteArray path = QFile::encodeName(m_dest + "/" + name);
            if (planted == "link")
                QVERIFY(::symlink(victimName.constData(), path.constData()) == 0);
            else if (planted == "hard link")
                QVERIFY(::link(victimName.constData(), path.constData()) == 0);
            else if (planted == "pipe")
                QVERIFY(::mkfifo(path.constData(), 0666) == 0);
            else {
                QFile other(m_dest + "/" + name);
                QVERIFY(other.open(QIODevice::WriteOnly) && other.write("planted\n") == 8);
                other.close();
                QVERIFY(::chown(path.constData(), 65534, 65534) == 0 && ::chmod(path.constData(), 0666) == 0);
            }
        }

        const Run run = runThread();

        QCOMPARE(run.events, doneEvents(3) << "finished");
        for (const QString& name : names) {
            struct stat arrived;
            QVERIFY(::lstat(QFile::encodeName(m_dest + "/" + name).constData(), &arrived) == 0);
            QVERIFY2(S_ISREG(arrived.st_mode) && arrived.st_nlink == 1, qPrintable(name));
            QCOMPARE(arrived.st_uid, geteuid());
            QCOMPARE(readAll(m_dest + "/" + name), contentFor(name));
        }
        QCOMPARE(readAll(victim), victimData);
        struct stat victimAfter;
        QVERIFY(::stat(victimName.constData(), &victimAfter) == 0);
        QCOMPARE(victimAfter.st_uid, victimBefore.st_uid);
        QCOMPARE(victimAfter.st_mode, victimBefore.st_mode);
        QCOMPARE(victimAfter.st_nlink, nlink_t(1));
    }

    void plantedWhileCopying_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QString>("planted");
        for (bool move : {false, true}) {
            for (const char* planted : {"link", "pipe"})
                QTest::addRow("%s: %s", move ? "move" : "copy", planted) << move << planted;
        }
    }

    // A child that keeps putting a link to another file, or a pipe, under
    // every data file's name while the files go in: the run ends (nothing
    // blocks), every file that arrived is the data file, the linked file is
    // as it was. A copy that finds a name taken between its removal and the
    // new file fails and says so; a move replaces the entry and succeeds.
    void plantedWhileCopying()
    {
        QFETCH(bool, move);
        QFETCH(QString, planted);
        sCopyFiles = move;
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            names << QString("file%1.mrentry").arg(i, 2, 10, QChar('0'));
            addFile(names.last());
        }
        const QString victim = m_dir->filePath("victim");
        QFile victimFile(victim);
        QVERIFY(victimFile.open(QIODevice::WriteOnly) && victimFile.write("another user's own\n") == 19);
        victimFile.close();
        const QString plant = planted == "link" ? "ln -s \"$1\" \"$n\"" : "mkfifo \"$n\"";
        QProcess planter;
        planter.setWorkingDirectory(m_dest);
        planter.start("/bin/sh", {"-c", "touch \"$2\"; while :; do for n in " + names.join(' ') + "; do " + plant
                                              + " 2>/dev/null; done; done",
                                  "sh", victim, m_dir->filePath("planting")});
        QVERIFY(planter.waitForStarted());
        while (!QFile::exists(m_dir->filePath("planting")))
            QThread::msleep(5);

        const Run run = runThread();
        planter.kill();
        planter.waitForFinished();

        QCOMPARE(run.events.last(), QString("finished"));
        const QString last = run.events[run.events.size() - 2];
        const int done = run.events.filter(QRegularExpression("^copied ")).size();
        QCOMPARE(run.events.mid(0, run.events.size() - (done == names.size() ? 1 : 2)), doneEvents(done));
        if (move || done == names.size()) {
            QCOMPARE(done, names.size());
        } else {
            QVERIFY2(last.startsWith("result -100 Error message is:\n") && last.contains("File exists")
                         && last.contains(m_dest + "/" + names[done]),
                     qPrintable(last));
        }
        for (int i = 0; i < done; ++i) {
            QVERIFY(!QFileInfo(m_dest + "/" + names[i]).isSymLink());
            QCOMPARE(readAll(m_dest + "/" + names[i]), contentFor(names[i]));
        }
        QCOMPARE(readAll(victim), QByteArray("another user's own\n"));
    }

    void reportNamesDestination_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("name");
        for (bool move : {false, true}) {
            for (const char* locale : {"C", "C.UTF-8"}) {
                for (const char* name : {"plain.mrentry", "it's.mrentry", "it's \"quoted\".mrentry", "Größe ü.mrentry",
                                         " ./lead.mrentry"})
                    QTest::addRow("%s, %s: %s", move ? "move" : "copy", locale, name)
                        << move << QByteArray(locale) << QString::fromUtf8(name).remove('/');
            }
        }
    }

    // A tool's report names the destination the user chose, not "./", in
    // every locale's quoting (the C locale quotes as a shell would:
    // './it'\''s "quoted".mrentry').
    void reportNamesDestination()
    {
        QFETCH(bool, move);
        QFETCH(QByteArray, locale);
        QFETCH(QString, name);
        sCopyFiles = move;
        const QString source = addFile(name);
        QVERIFY(QDir().mkdir(m_dest + "/" + name));
        qputenv("LC_ALL", locale);

        const Run run = runThread();
        qunsetenv("LC_ALL");

        QCOMPARE(run.events.size(), 3);
        const QString last = run.events[1];
        QVERIFY2(last.startsWith("result -100 Error message is:\n"), qPrintable(last));
        QVERIFY2(run.standardError.contains("./"), run.standardError.constData());
        QVERIFY2(!last.contains("./"), qPrintable(last));
        QVERIFY2(last.contains(m_dest + "/"), qPrintable(last));
        QCOMPARE(readAll(source), contentFor(name));
    }

    void stopBetweenFiles_data()
    {
        QTest::addColumn<int>("stopAfter");    // files done when the stop is asked for
        QTest::addColumn<QString>("stopped");  // the last result; empty: the run ends in success
        QTest::newRow("before the first") << 0 << "result -100 The install was stopped after 0 of 3 data files.";
        QTest::newRow("after the first") << 1 << "result -100 The install was stopped after 1 of 3 data files.";
        QTest::newRow("after the last") << 3 << QString();
    }

    // A stop asked for during a move: files done stay in the destination, the
    // others stay in the source, and a stopped run never ends with success.
    void stopBetweenFiles()
    {
        QFETCH(int, stopAfter);
        QFETCH(QString, stopped);
        sCopyFiles = true;
        const QStringList names{"a.mrentry", "b.mrentry", "c.mrentry"};
        for (const QString& name : names)
            addFile(name);

        const Run run = runThread([&](CopyThread* thread) {
            if (stopAfter == 0)
                connect(thread, &CopyThread::copyResult, thread, [thread] { thread->requestInterruption(); },
                        Qt::DirectConnection);
            else
                connect(thread, &CopyThread::copiedFile, thread, [thread, stopAfter](int index) {
                    if (index == stopAfter)
                        thread->requestInterruption();
                }, Qt::DirectConnection);
        });

        QStringList expected = doneEvents(stopAfter);
        if (!stopped.isEmpty())
            expected << stopped;
        QCOMPARE(run.events, expected << "finished");
        QCOMPARE(filesIn(m_dest), names.mid(0, stopAfter));
        QCOMPARE(filesIn(m_source), names.mid(stopAfter));
    }

    void misbehavingTool_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<QByteArray>("script"); // replaces the tool; empty: the tool is missing
        QTest::addColumn<QString>("last");
        QTest::addColumn<QByteArray>("standardError");
        QTest::newRow("copy tool exits 3 in silence")
            << false << QByteArray("#!/bin/sh\nexit 3\n") << "result -100 /bin/cp: failed with exit status 3."
            << QByteArray();
        QTest::newRow("move tool exits 1 in silence")
            << true << QByteArray("#!/bin/sh\nexit 1\n") << "result -100 /bin/mv: failed with exit status 1."
            << QByteArray();
        QTest::newRow("move tool killed")
            << true << QByteArray("#!/bin/sh\nkill -KILL $$\n") << "result -100 /bin/mv: crashed." << QByteArray();
        QTest::newRow("copy tool killed")
            << false << QByteArray("#!/bin/sh\nkill -SEGV $$\n") << "result -100 /bin/cp: crashed." << QByteArray();
        QTest::newRow("copy tool warns and exits 0")
            << false << QByteArray("#!/bin/sh\necho 'cp: warning: times not kept' >&2\n")
            << "result -100 Error message is:\ncp: warning: times not kept\n"
            << QByteArray("DOVO300 Installer: cp: warning: times not kept\n");
        QTest::newRow("copy tool missing")
            << false << QByteArray() << "result -100 /bin/cp: failed to start." << QByteArray();
        QTest::newRow("move tool missing")
            << true << QByteArray() << "result -100 /bin/mv: failed to start." << QByteArray();
    }

    // A tool that fails is a failure, whether or not it says so; the files stay.
    void misbehavingTool()
    {
        QFETCH(bool, move);
        QFETCH(QByteArray, script);
        QFETCH(QString, last);
        QFETCH(QByteArray, standardError);
        const QString first = addFile("first.mrentry");
        const QString second = addFile("second.mrentry");

        const ProbeRun run = runProbeWithTool(move, script, {first, second});
        if (run.skipped)
            QSKIP(("replacing a system tool needs a private root (root, or user namespaces with overlay mounts): "
                   + run.standardError.trimmed()).constData());
        QVERIFY2(run.ran, run.standardError.constData());
        QCOMPARE(run.events, (doneEvents(0) << last << "finished"));
        QCOMPARE(run.standardError, standardError);
        QCOMPARE(filesIn(m_dest), QStringList());
        QCOMPARE(readAll(first), contentFor("first.mrentry"));
        QCOMPARE(readAll(second), contentFor("second.mrentry"));
    }

    void replacedWhileToolRuns_data()
    {
        QTest::addColumn<bool>("move");
        QTest::addColumn<int>("during"); // the file, of 3, whose tool run sees the change
        for (bool move : {false, true}) {
            QTest::addRow("%s, during file 1", move ? "move" : "copy") << move << 1;
            QTest::addRow("%s, during the last file", move ? "move" : "copy") << move << 3;
        }
    }

    // The destination renamed and a link to another folder put under its name
    // once the tool has started, after every check the run could make before
    // it: the tool still writes into the folder it was given, and the run
    // fails after that file.
    void replacedWhileToolRuns()
    {
        QFETCH(bool, move);
        QFETCH(int, during);
        const QStringList names{"a.mrentry", "b.mrindex", "c.mrkentry"};
        QStringList sources;
        for (const QString& name : names)
            sources << addFile(name);
        const QString renamed = m_dir->filePath("dest renamed");
        const QString elsewhere = m_dir->filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        const QByteArray count = QFile::encodeName(m_dir->filePath("runs"));
        // The move tool is the script itself when moving.
        const QByteArray renameTool = move ? QFile::encodeName(m_dir->filePath("real tool")) : QByteArray("/bin/mv");
        const QByteArray script = "#!/bin/sh\n"
            "echo run >> '" + count + "'\n"
            "if [ \"$(wc -l < '" + count + "')\" -eq " + QByteArray::number(during) + " ]; then\n"
            "  '" + renameTool + "' '" + QFile::encodeName(m_dest) + "' '" + QFile::encodeName(renamed) + "' &&"
            " ln -s '" + QFile::encodeName(elsewhere) + "' '" + QFile::encodeName(m_dest) + "' || exit 9\n"
            "fi\n"
            "exec '" + QFile::encodeName(m_dir->filePath("real tool")) + "' \"$@\"\n";

        const ProbeRun run = runProbeWithTool(move, script, sources);
        if (run.skipped)
            QSKIP(("replacing a system tool needs a private root (root, or user namespaces with overlay mounts): "
                   + run.standardError.trimmed()).constData());
        QVERIFY2(run.ran, run.standardError.constData());
        const QString failure = "result -100 The destination folder " + m_dest
            + " was renamed or replaced during the install.\nThe folder prepared for the install is now " + renamed
            + QString(".\nThe install was stopped after %1 of 3 data files.").arg(during);
        QCOMPARE(run.events, doneEvents(during) << failure << "finished");
        QCOMPARE(run.standardError, QByteArray());
        QCOMPARE(filesIn(renamed), names.mid(0, during));
        QCOMPARE(filesIn(elsewhere), QStringList());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(readAll(sources[i]), i < during && move ? QByteArray("<missing>") : contentFor(names[i]));
    }
};

QTEST_GUILESS_MAIN(CopyThreadTest)
#include "tst_copythread.moc"
