// The copy thread with real files and the real "/bin/cp" and "/bin/mv"; the
// cases that need a misbehaving tool replace it inside a private copy of the
// file system (tests/support/private-root).
#include "MacSpecific/TRNV/CopyThread.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "tests/support/PrivateRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <sys/stat.h>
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
        sCopyFiles = false;
    }

    void cleanup()
    {
        sResultList.clear();
        sCopyFiles = false;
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
            QTest::addRow("%s: source file 1 gone", mode) << move << 1;
            QTest::addRow("%s: source file 2 gone", mode) << move << 2;
            QTest::addRow("%s: source file 4 gone", mode) << move << 4;
        }
    }

    // A failure at file k: files 1..k-1 done and kept, the tool's report as the
    // last result and on standard error, files after k untouched.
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
        QVERIFY(QFile::remove(sources[failing - 1]));

        const Run run = runThread();

        QCOMPARE(run.events.mid(0, run.events.size() - 2), doneEvents(failing - 1));
        QCOMPARE(run.events.last(), QString("finished"));
        const QString last = run.events[run.events.size() - 2];
        QVERIFY2(run.standardError.startsWith(kLogPrefix), run.standardError.constData());
        const QByteArray report = run.standardError.mid(kLogPrefix.size());
        QVERIFY(report.endsWith('\n'));
        // The tool names what it could not reach: the missing file.
        QVERIFY2(report.contains(names[failing - 1].toUtf8()), report.constData());
        QCOMPARE(last, "result -100 Error message is:\n" + QString::fromUtf8(report));

        QCOMPARE(filesIn(m_dest), names.mid(0, failing - 1));
        for (int i = 0; i < 4; ++i) {
            if (i < failing - 1) {
                QCOMPARE(readAll(m_dest + "/" + names[i]), contentFor(names[i]));
                QCOMPARE(QFile::exists(sources[i]), !move);
            } else if (i > failing - 1) {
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
