// The process log, driven through a probe program so that each case has a
// fresh process: the log opens at most once per process.
#include "MacOnLinux/Preferences.h"
#include "tests/support/SetupTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Every case builds a temporary home, writes a log location into the preferences plist under it,
// runs a copy of the logging probe from that home, and then reads the log. The tests expect the
// preference key to be the program's file name followed by "_LogLocation", so a program named
// "probe" uses "probe_LogLocation".
class LoggingTest : public QObject
{
    Q_OBJECT

    struct ProbeRun {
        // Each "start" step adds a "true" or "false" line here, and "datestr_file" adds its text;
        // "open" and "msg" print nothing.
        QByteArray out;
        QByteArray err;
        // Stays false when the 60-second wait runs out, when the probe crashes, and when it exits
        // with code 2 after an unknown step.
        bool ended = false; // ended by itself with exit code 0
    };

    // Copies the probe to a program named `name` in home and runs it there with HOME=home.
    ProbeRun runProbe(const QString& home, const QString& name, const QStringList& args,
                      const QString& wrapper = QString())
    {
        // The program's file name is what the banner and the preference key follow, so a case
        // picks them by choosing this name.
        const QString program = home + "/" + name;
        // The probe is copied only when the home has no program of that name yet, so repeated runs
        // in one home reuse the same copy; a failed copy is not checked here.
        if (!QFile::exists(program))
            QFile::copy(QStringLiteral(LOGGING_PROBE), program);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME is pointed at the temporary home so that the probe reads the plist setLogLocation
        // wrote there instead of the user's own preferences.
        env.insert("HOME", home);
        p.setProcessEnvironment(env);
        // With a wrapper, the wrapper is started with the probe's path as its first argument,
        // followed by the steps.
        if (wrapper.isEmpty())
            p.start(program, args);
        else
            p.start(wrapper, QStringList{program} + args);
        // A timeout, a crash or a nonzero exit code each leave `ended` false.
        const bool ended = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        return {p.readAllStandardOutput(), p.readAllStandardError(), ended};
    }

    // QVERIFY only returns from this helper when it fails, so the calling test goes on with no
    // preference written. A null QString writes an empty value, which switchedOff's "empty value"
    // row relies on.
    static void setLogLocation(const QString& home, const QString& key, const QString& value)
    {
        const std::string path = (home + "/Library/Preferences/com.quorv.Meridon.plist").toStdString();
        QVERIFY(maclinux::writePlistKey(path, key.toStdString(), maclinux::PrefValue::fromString(value.toStdString())));
    }

    // An entry's prefix: "[banner pid]date: ".
    static QString prefix(const QString& banner)
    {
        // Example: banner "probe" gives "\[probe \d+\]" followed by the date pattern and ": ". An
        // empty banner gives "\[ \d+\]", the form checked after a transaction log.
        return "\\[" + QRegularExpression::escape(banner) + " \\d+\\]" + kDate + ": ";
    }

    static bool matches(const QString& pattern, const QByteArray& text)
    {
        // The pattern is anchored at both ends, so it has to cover the whole line.
        return QRegularExpression("^" + pattern + "$").match(QString::fromUtf8(text)).hasMatch();
    }

    // Matches a date such as "Wed Nov  4 18:22:48 2026"; "[ 0-9]\d" lets a single-digit day be
    // padded with a blank. Defined after the class.
    static const QString kDate;

private slots:
    void startEntriesOncePerOpen()
    {
        QTemporaryDir home;
        const QString log = home.path() + "/install.log";
        setLogLocation(home.path(), "probe_LogLocation", log);

        const ProbeRun run = runProbe(home.path(), "probe", {"start", "msg", "hello\n"});
        QCOMPARE(run.out, QByteArray("true\n"));
        QVERIFY(run.err.isEmpty());

        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        // Three entries, each ending in a line feed, split into three lines plus an empty fourth
        // after the last line feed.
        QCOMPARE(lines.size(), 4); // two start entries, the message, and the end after the last line feed
        const QString date = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}";
        QRegularExpression started("^\\[probe (\\d+)\\]" + date + ": ---probe\\[(\\d+)\\] started---$");
        const auto m = started.match(QString::fromUtf8(lines[0]));
        QVERIFY2(m.hasMatch(), lines[0].constData());
        // The pid in the prefix must equal the pid inside the "started" text.
        QCOMPARE(m.captured(1), m.captured(2));
        QVERIFY2(QRegularExpression("^\\[probe \\d+\\]" + date + ": Effective UID is \\S+ \".*\"\\(\\d+\\)$")
                     .match(QString::fromUtf8(lines[1])).hasMatch(), lines[1].constData());
        QVERIFY2(lines[2].endsWith("]: hello") || lines[2].endsWith(": hello"), lines[2].constData());
        // Made as fopen's "a+" makes a file: 0666 less the umask.
        const mode_t mask = umask(0);
        umask(mask);
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(log).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0666 & ~mask);
    }

    // Once open, the log stays the one log of the process: a second start
    // writes no second banner, another open goes nowhere, and a
    // transaction log keeps the log but empties the banner for good.
    void opensOncePerProcess()
    {
        QTemporaryDir home;
        const QString log = home.path() + "/once.log";
        const QString other = home.path() + "/other.log";
        setLogLocation(home.path(), "probe_LogLocation", log);
        setLogLocation(home.path(), "Xaction_LogLocation", other);

        // Start twice, try to open another log, write "one", then open a transaction log whose key
        // names that other file, start again and write "two".
        const ProbeRun run = runProbe(home.path(), "probe", {"start", "start", "open", other, "Other", "msg", "one\n",
                                                             "xaction", "Xaction_LogLocation", "Xaction", "start", "msg", "two\n"});
        // Three "true" lines come from the three start steps; open and xaction print nothing.
        QCOMPARE(run.out, QByteArray("true\ntrue\ntrue\n"));
        // Neither the open step nor the transaction key created the other file, so every entry
        // stayed in the first log.
        QVERIFY(!QFile::exists(other));
        const QList<QByteArray> lines = meridontest::readFile(log).split('\n');
        // Two start entries, "one" and "two", then the empty piece after the last line feed.
        QCOMPARE(lines.size(), 5);
        QVERIFY2(matches(prefix("probe") + "---probe\\[\\d+\\] started---", lines[0]), lines[0].constData());
        QVERIFY2(matches(prefix("probe") + "Effective UID is .*", lines[1]), lines[1].constData());
        QVERIFY2(matches(prefix("probe") + "one", lines[2]), lines[2].constData());
        // After the transaction log, entries carry an empty banner, "[ pid]", and the third start
        // wrote no new banner lines.
        QVERIFY2(matches("\\[ \\d+\\]" + kDate + ": two", lines[3]), lines[3].constData());
        QCOMPARE(lines[4], QByteArray());
    }

    // A second run of the program adds to what the first one wrote.
    void restartAppends()
    {
        QTemporaryDir home;
        const QString log = home.path() + "/twice.log";
        setLogLocation(home.path(), "probe_LogLocation", log);
        runProbe(home.path(), "probe", {"start", "msg", "first run\n"});
        runProbe(home.path(), "probe", {"start", "msg", "second run\n"});
        const QList<QByteArray> lines = meridontest::readFile(log).split('\n');
        // Each run adds two start entries and its message, so two runs give six lines plus the
        // trailing empty piece. The UID lines at 1 and 4 are not checked.
        QCOMPARE(lines.size(), 7);
        QVERIFY2(matches(prefix("probe") + "---probe\\[\\d+\\] started---", lines[0]), lines[0].constData());
        QVERIFY2(matches(prefix("probe") + "first run", lines[2]), lines[2].constData());
        QVERIFY2(matches(prefix("probe") + "---probe\\[\\d+\\] started---", lines[3]), lines[3].constData());
        QVERIFY2(matches(prefix("probe") + "second run", lines[5]), lines[5].constData());
    }

    // A log that could not be opened is tried again at the next start.
    void failedOpenIsRetried()
    {
        QTemporaryDir home;
        const QString folder = home.path() + "/later";
        const QString log = folder + "/retry.log";
        setLogLocation(home.path(), "probe_LogLocation", log);
        // The first start fails because the folder "later" does not exist yet, so "lost" is
        // dropped. After mkdir, the second start opens the log and "kept" is written.
        const ProbeRun run = runProbe(home.path(), "probe", {"start", "msg", "lost\n", "mkdir", folder, "start", "msg", "kept\n"});
        // Start prints "true" even when the open failed, as in switchedOff's "folder missing" row.
        QCOMPARE(run.out, QByteArray("true\ntrue\n"));
        // A failed open reports nothing on standard error.
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        const QList<QByteArray> lines = meridontest::readFile(log).split('\n');
        // Only the second start's two entries and "kept" reach the file.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(matches(prefix("probe") + "---probe\\[\\d+\\] started---", lines[0]), lines[0].constData());
        QVERIFY2(matches(prefix("probe") + "kept", lines[2]), lines[2].constData());
    }

    void transactionLog_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<bool>("opens");
        QTest::newRow("key holds the path") << "Xaction_LogLocation" << "Xaction" << true;
        // When the key is not in the plist, nothing opens, even though Xaction_LogLocation holds a
        // path.
        QTest::newRow("key missing") << "Missing_LogLocation" << "Xaction" << false;
        // An empty banner keeps the log from opening.
        QTest::newRow("empty banner") << "Xaction_LogLocation" << "" << false;
    }

    // OpenXactionLog opens the log its key names, with the banner given.
    void transactionLog()
    {
        QFETCH(QString, key);
        QFETCH(QString, banner);
        QFETCH(bool, opens);
        QTemporaryDir home;
        const QString log = home.path() + "/xaction.log";
        setLogLocation(home.path(), "Xaction_LogLocation", log);
        // No start step is given, so any log that appears was opened by the transaction step.
        runProbe(home.path(), "probe", {"xaction", key, banner, "msg", "entry\n"});
        QCOMPARE(QFile::exists(log), opens);
        if (!opens)
            return;
        const QList<QByteArray> lines = meridontest::readFile(log).split('\n');
        QCOMPARE(lines.size(), 4);
        // The banner appears both in the prefix and in the "started" text.
        QVERIFY2(matches(prefix(banner) + "---" + banner + "\\[\\d+\\] started---", lines[0]), lines[0].constData());
        QVERIFY2(matches(prefix(banner) + "entry", lines[2]), lines[2].constData());
    }

    // log_time_msg writes what log_msg writes; a message without a line end
    // runs on into the next entry, each with its own prefix.
    void entriesShareALineWithoutLineEnds()
    {
        QTemporaryDir home;
        const QString log = home.path() + "/run-on.log";
        setLogLocation(home.path(), "probe_LogLocation", log);
        runProbe(home.path(), "probe", {"start", "timemsg", "timed\n", "msg", "a", "timemsg", "b", "msg", "\n"});
        const QList<QByteArray> lines = meridontest::readFile(log).split('\n');
        // Lines: started, UID, "timed", one run-on line, and the trailing empty piece.
        QCOMPARE(lines.size(), 5);
        QVERIFY2(matches(prefix("probe") + "timed", lines[2]), lines[2].constData());
        // "a" has no line feed, so the next entry's prefix follows it on the same line, then "b".
        // The final "\n" message writes one more prefix before the line feed ends the line.
        QVERIFY2(matches(prefix("probe") + "a" + prefix("probe") + "b" + prefix("probe"), lines[3]), lines[3].constData());
    }

    void switchedOff_data()
    {
        // "-" means no key is written at all; a null QString writes the key with an empty value.
        QTest::addColumn<QString>("location"); // relative to home; empty: preference set to ""
        QTest::addColumn<QString>("expected");
        // With no preference or an empty one, start reports false. A path whose folder is missing
        // reports true, yet nothing is written.
        QTest::newRow("no preference") << QString("-") << QString("false\n");
        QTest::newRow("empty value") << QString() << QString("false\n");
        QTest::newRow("folder missing") << QString("no/such/folder/install.log") << QString("true\n");
    }

    // Nothing is written anywhere: no file, nothing on standard error.
    void switchedOff()
    {
        QFETCH(QString, location);
        QFETCH(QString, expected);
        QTemporaryDir home;
        if (location != "-")
            setLogLocation(home.path(), "probe_LogLocation", location.isEmpty() ? QString() : home.path() + "/" + location);
        const ProbeRun run = runProbe(home.path(), "probe", {"start", "msg", "dropped\n"});
        QCOMPARE(QString::fromUtf8(run.out), expected);
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        QDir dir(home.path());
        // QDir::Files leaves out the Library folder, so the probe copy must be the only file in
        // the home.
        QCOMPARE(dir.entryList(QDir::Files), QStringList{"probe"});
        // No part of the missing folder path is created.
        QVERIFY(!QFile::exists(home.path() + "/no"));
    }

    void plantedLocation_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("link to a file elsewhere") << "link";
        QTest::newRow("link to nowhere") << "dangling";
        QTest::newRow("named pipe, held open for reading") << "pipe";
        QTest::newRow("named pipe nobody reads") << "lone pipe";
        QTest::newRow("folder") << "folder";
        // Made first by another user, open to all: it would read and change the entries.
        QTest::newRow("file of another user, mode 0666") << "other's file";
        QTest::newRow("second name of a file elsewhere") << "hard link";
    }

    // The log's location may lie in a folder others can write, where anyone
    // can put something under its name: nothing goes through a link or into
    // a pipe, the open does not wait on the pipe, and the program goes on
    // without a log.
    void plantedLocation()
    {
        QFETCH(QString, shape);
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        const QString log = home.path() + "/planted.log";
        const QString target = elsewhere.path() + "/target";
        const QByteArray logName = QFile::encodeName(log);
        setLogLocation(home.path(), "probe_LogLocation", log);
        // -1 means no read end of a pipe is held.
        int reader = -1;
        if (shape == "link") {
            QVERIFY(meridontest::writeFile(target, "kept\n"));
            QVERIFY(QFile::link(target, log));
        } else if (shape == "dangling") {
            QVERIFY(QFile::link(target, log));
        } else if (shape == "other's file") {
            // Giving a file to another user with chown needs root.
            if (geteuid() != 0)
                QSKIP("needs root, to make a file of another user");
            const passwd* nobody = getpwnam("nobody");
            if (!nobody)
                QSKIP("no user nobody on this machine");
            QVERIFY(meridontest::writeFile(log, "planted\n"));
            QCOMPARE(chown(logName.constData(), nobody->pw_uid, nobody->pw_gid), 0);
            QCOMPARE(chmod(logName.constData(), 0666), 0);
        } else if (shape == "hard link") {
            QVERIFY(meridontest::writeFile(target, "kept\n"));
            QCOMPARE(link(QFile::encodeName(target).constData(), logName.constData()), 0);
        } else if (shape.endsWith("pipe")) {
            QCOMPARE(mkfifo(logName.constData(), 0666), 0);
            // Held open for reading, so that whatever is written stays in the
            // pipe to be found; with no reader, an open for writing alone would wait.
            if (shape == "pipe") {
                // O_NONBLOCK lets this open return at once, before any writer appears. O_CLOEXEC
                // keeps the descriptor out of the probe process.
                reader = open(logName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                QVERIFY(reader >= 0);
            }
        } else {
            QVERIFY(QDir().mkdir(log));
        }

        // Two starts, so that the second attempt to open is also checked against the planted
        // entry.
        const ProbeRun run = runProbe(home.path(), "probe", {"start", "msg", "dropped\n", "start", "msg", "dropped\n"});
        char buffer[256];
        // The read is nonblocking: an empty pipe gives -1 or 0, and anything the probe wrote gives
        // a positive count.
        const ssize_t piped = reader >= 0 ? read(reader, buffer, sizeof buffer) : 0;
        if (reader >= 0)
            close(reader);
        // If opening the lone pipe had blocked, the 60-second wait would have run out and `ended`
        // would be false.
        QVERIFY2(run.ended, "waited for the probe to end on its own");
        QCOMPARE(run.out, QByteArray("true\ntrue\n"));
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        QVERIFY2(piped <= 0, "entries were written into the named pipe");
        // Link targets must survive with their contents unchanged, and a dangling link's target
        // must not be created.
        const bool targetKept = shape == "link" || shape == "hard link";
        const QStringList expectedElsewhere = targetKept ? QStringList{"target"} : QStringList();
        // QDir::System also lists pipes and broken links, so nothing of any kind may appear
        // elsewhere except the kept target.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), expectedElsewhere);
        if (targetKept)
            QCOMPARE(meridontest::readFile(target), QByteArray("kept\n"));
        if (shape == "other's file")
            QCOMPARE(meridontest::readFile(log), QByteArray("planted\n"));
        if (shape == "link" || shape == "dangling")
            QCOMPARE(QFileInfo(log).symLinkTarget(), target);
        if (shape == "folder")
            QCOMPARE(QDir(log).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
        // The planted entry must still be in the home under its own name, with nothing beside it
        // except the preferences folder and the probe.
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 (QStringList{"Library", "planted.log", "probe"}));
    }

    void longEntriesOfTwoProcesses_data()
    {
        QTest::addColumn<int>("size");
        // Both sizes are longer than 4096 bytes and shorter than the 8191-byte cut checked in
        // longMessageIsCut.
        QTest::newRow("just over 4 KiB") << 4100;
        QTest::newRow("near the cut") << 8000;
    }

    // Two programs logging to one file at once: every line is one whole
    // entry of one of them, however long, up to the cut.
    void longEntriesOfTwoProcesses()
    {
        QFETCH(int, size);
        const int count = 3000;
        QTemporaryDir home;
        const QString log = home.path() + "/shared.log";
        setLogLocation(home.path(), "probe_LogLocation", log);
        const QString program = home.path() + "/probe";
        const QString go = home.path() + "/go";
        // Unlike runProbe, the copy is checked, because both processes share it.
        QVERIFY(QFile::copy(QStringLiteral(LOGGING_PROBE), program));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        QProcess first;
        QProcess second;
        for (QProcess* p : {&first, &second}) {
            p->setProcessEnvironment(env);
            // Each probe opens the log and then waits for the "go" file, so neither starts writing
            // its entries early.
            p->start(program, {"start", "await", go, "many", QString::number(count), QString::number(size), p == &first ? "a" : "b"});
        }
        // Both set off together, so that their entries meet in the file.
        for (QProcess* p : {&first, &second})
            QVERIFY2(p->waitForStarted(60000), "waited for both writers to start");
        // Creating "go" releases both probes together; each polls for it once a millisecond.
        QVERIFY(meridontest::writeFile(go, QByteArray()));
        for (QProcess* p : {&first, &second}) {
            QVERIFY2(p->waitForFinished(120000), "waited for both writers to end");
            QCOMPARE(p->exitCode(), 0);
        }

        const QList<QByteArray> lines = meridontest::readFile(log).split('\n');
        // Each process writes two start entries plus `count` messages. With count 3000 that is
        // 6004 lines, plus the empty piece after the last line feed, 6005 in all.
        QCOMPARE(lines.size(), 2 * (count + 2) + 1);
        QCOMPARE(lines.last(), QByteArray());
        const QRegularExpression entryPrefix("^" + prefix("probe"));
        const QByteArray as(size, 'a');
        const QByteArray bs(size, 'b');
        int broken = 0;
        int whole = 0;
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            // Only the first 200 bytes are searched for the prefix. Latin-1 decoding turns each
            // byte into one character, so capturedEnd is also a byte offset into `line`.
            const auto m = entryPrefix.match(QString::fromLatin1(line.left(200)));
            const QByteArray message = m.hasMatch() ? line.mid(m.capturedEnd()) : QByteArray();
            if (message == as || message == bs)
                ++whole;
            else if (!m.hasMatch() || !(message.startsWith("---probe[") || message.startsWith("Effective UID is ")))
                ++broken;
        }
        QVERIFY2(broken == 0, qPrintable(QString("%1 of %2 lines broken").arg(broken).arg(lines.size() - 1)));
        // Every message of both processes came out as a line of its own.
        QCOMPARE(whole, 2 * count);
    }

    void longMessageIsCut()
    {
        QTemporaryDir home;
        const QString log = home.path() + "/cut.log";
        setLogLocation(home.path(), "probe_LogLocation", log);
        // 9999 bytes plus a line feed, well past the cut.
        const QByteArray message = QByteArray(9999, 'x') + '\n';
        runProbe(home.path(), "probe", {"start", "msg", QString::fromLatin1(message)});
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        // Finds the last entry, which begins after the last "\n[", then the closing bracket of its
        // prefix; the message starts after the following ": ".
        const int at = all.indexOf("]", all.lastIndexOf("\n[") + 1);
        const QByteArray entry = all.mid(all.indexOf(": ", at) + 2);
        // The message is cut to 8191 bytes and loses its line feed.
        QCOMPARE(entry.size(), 8191);
        QVERIFY(!entry.contains('\n'));
    }

    void bannerDropsBlanksAndApostrophes()
    {
        QTemporaryDir home;
        const QString log = home.path() + "/banner.log";
        setLogLocation(home.path(), "BobsInstaller_LogLocation", log);
        // Two blanks and an apostrophe in the program name; the key looked up is the name with
        // them removed.
        const ProbeRun run = runProbe(home.path(), "Bob's  Installer", {"start"});
        QCOMPARE(run.out, QByteArray("true\n"));
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(f.readLine().startsWith("[BobsInstaller "), "banner keeps no blanks or apostrophes");
    }

    void fileDateOnASingleDigitDay()
    {
        const QString faketime = QStandardPaths::findExecutable("faketime");
        if (faketime.isEmpty())
            QSKIP("faketime is not installed (tools/install-deps installs it)");
        QTemporaryDir home;
        QProcess p;
        // The probe runs directly under the faked clock, without the temporary home, on a
        // single-digit day of the month.
        p.start(faketime, {"2026-11-04 18:22:48", QStringLiteral(LOGGING_PROBE), "datestr_file"});
        QVERIFY2(p.waitForFinished(60000), "waited for the logging probe under faketime");
        // The faked clock runs on from its start, so the seconds may have moved on.
        const QString text = QString::fromLatin1(p.readAllStandardOutput());
        // Blanks become underscores, and the blank padding the single-digit day gives a double
        // underscore; the minute may read 22 or 23.
        QVERIFY2(QRegularExpression("^Wed_Nov__4_18_2[2-3]_\\d\\d_2026\n$").match(text).hasMatch(), qPrintable(text));
    }
};

const QString LoggingTest::kDate = QStringLiteral("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"
