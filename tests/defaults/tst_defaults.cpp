#include "MacOnLinux/Preferences.h"
#include "tests/support/DeepPlist.h"
#include "tests/support/LockHolder.h"
#include "tests/support/ProcessAsUser.h"
#include "tests/support/StderrCapture.h"

#include <QtTest>

#include <pwd.h>
#include <sys/resource.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The `defaults` program: one key of a preferences file named by a domain
// (this user's, under a temporary HOME) or by a path without ".plist".

using maclinux::PrefValue;

namespace {

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The sanitizers reserve terabytes of address space up front, so that no
// limit on it can be set for a program built with them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// A program that may use at most `bytes` of address space: more fails with ENOMEM.
class ProcessWithLimit : public QProcess
{
public:
    explicit ProcessWithLimit(rlim_t bytes) : m_bytes(bytes) {}

protected:
    void setupChildProcess() override
    {
        const rlimit limit{m_bytes, m_bytes};
        if (kAddressSpaceLimitWorks && setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
    }

private:
    rlim_t m_bytes;
};

// A program started under `ulimit -f 1`: it may write files of 1,024 bytes at most.
class ProcessWithFileSizeLimit : public QProcess
{
protected:
    void setupChildProcess() override
    {
        const rlimit limit{1024, 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(3);
    }
};

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class DefaultsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    Run defaults(const QStringList& arguments) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        p.setProcessEnvironment(env);
        return run(p, arguments);
    }

    static Run run(QProcess& p, const QStringList& arguments)
    {
        p.start(QCoreApplication::applicationDirPath() + "/defaults", arguments);
        Run run;
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
            return run;
        run.status = p.exitCode();
        run.out = p.readAllStandardOutput();
        run.err = p.readAllStandardError();
        return run;
    }

    // The file a target names, as the preference readers find it.
    QString fileFor(const QString& target) const
    {
        if (!target.startsWith('/'))
            return m_home.filePath("Library/Preferences/" + target + ".plist");
        return target.endsWith(".plist") ? target : target + ".plist";
    }

    static QString expand(QString target, const QTemporaryDir& dir)
    {
        return target.replace("$TMP", dir.path());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // This user's writer in this process writes under the same home as the program.
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }

    void writeReadDelete_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("value");

        QTest::newRow("domain") << "com.quorv.MeridonKLB" << "/Library/Application Support/Quorvane/DOVO300";
        QTest::newRow("path without .plist") << "$TMP/Library/Preferences/com.quorv.MeridonKLB" << "/Users/Shared/DOVO300";
        QTest::newRow("path with .plist") << "$TMP/prefs/com.quorv.Other.plist" << "x";
        QTest::newRow("utf-8 text") << "com.quorv.Utf8" << QString("/Volumes/Donn\u00e9es \"A\" $B");
    }

    void writeReadDelete()
    {
        QFETCH(QString, target);
        QFETCH(QString, value);
        QTemporaryDir dir;
        target = expand(target, dir);
        const QString file = fileFor(target);

        Run run = defaults({"write", target, "Path", value});
        QVERIFY2(run.status == 0, run.err.constData());
        QVERIFY(run.out.isEmpty());
        std::optional<PrefValue> stored;
        QVERIFY(maclinux::readPlistValue(file.toStdString(), "Path", stored));
        QVERIFY(stored && stored->type == PrefValue::Type::String);
        QCOMPARE(QString::fromStdString(stored->text), value);

        QVERIFY(defaults({"write", target, "Other", "kept"}).status == 0);
        run = defaults({"read", target, "Path"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, value.toUtf8() + "\n");

        run = defaults({"delete", target, "Path"});
        QVERIFY2(run.status == 0, run.err.constData());
        QVERIFY(maclinux::readPlistValue(file.toStdString(), "Path", stored));
        QVERIFY(!stored);
        QVERIFY(maclinux::readPlistValue(file.toStdString(), "Other", stored));
        QVERIFY(stored && stored->text == "kept");

        run = defaults({"read", target, "Path"});
        QCOMPARE(run.status, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY(!run.err.isEmpty());
    }

    // A value that cannot be written out (standard output on a full device)
    // is a failure, not a read.
    void readIntoFullOutput()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("com.quorv.Full");
        QCOMPARE(defaults({"write", target, "Path", "/Users/Shared/DOVO300"}).status, 0);
        QProcess p;
        p.setStandardOutputFile("/dev/full");
        const Run run = DefaultsTest::run(p, {"read", target, "Path"});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err, QByteArray("defaults: cannot write the value: No space left on device\n"));
    }

    // Deleting what is not there leaves everything as it was.
    void deleteAbsent()
    {
        QTemporaryDir dir;
        const Run run = defaults({"delete", dir.filePath("none"), "Key"});
        QCOMPARE(run.status, 0);
        QVERIFY(!QFileInfo::exists(dir.filePath("none.plist")));
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("verb only") << QStringList{"read"};
        QTest::newRow("no key") << QStringList{"read", "com.quorv.X"};
        QTest::newRow("write without value") << QStringList{"write", "com.quorv.X", "Key"};
        QTest::newRow("write, one too many") << QStringList{"write", "com.quorv.X", "Key", "v", "w"};
        QTest::newRow("read, one too many") << QStringList{"read", "com.quorv.X", "Key", "v"};
        QTest::newRow("unknown verb") << QStringList{"rename", "com.quorv.X", "Key"};
        QTest::newRow("empty domain") << QStringList{"write", "", "Key", "v"};
        QTest::newRow("empty key") << QStringList{"write", "com.quorv.X", "", "v"};
    }

    void badArguments()
    {
        QFETCH(QStringList, arguments);
        const Run run = defaults(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith("usage: defaults read"), run.err.constData());
        QVERIFY(run.out.isEmpty());
        QVERIFY(!QFileInfo::exists(m_home.filePath("Library/Preferences/com.quorv.X.plist")));
    }

    // Without a usable home folder a domain names no file: every verb fails
    // with the reason and nothing is made anywhere; a path still works. HOME
    // unset leaves the home to the user database, so those rows run the
    // program as a user it has no home for, or a missing one (root only).
    void noUsableHome_data()
    {
        QTest::addColumn<QString>("home"); // null: unset; $TMP: a fresh folder, the working folder too
        QTest::addColumn<int>("uid");      // -1: this user
        QTest::addColumn<QString>("why");

        QTest::newRow("relative") << "home/u" << -1 << "the home folder home/u is not an absolute path";
        QTest::newRow("missing") << "$TMP/nonexistent/home/u" << -1
                                 << "the home folder $TMP/nonexistent/home/u: No such file or directory";
        QTest::newRow("unset, no entry in the user database") << QString() << 54321 << "no home folder is set";
        QTest::newRow("empty, no entry in the user database") << "" << 54321 << "no home folder is set";
        const passwd* nobody = getpwnam("nobody");
        const QString nobodyHome = nobody ? QString::fromUtf8(nobody->pw_dir) : QString();
        QTest::newRow("unset, the user database's home missing")
            << QString() << (nobody ? int(nobody->pw_uid) : -2)
            << "the home folder " + nobodyHome + ": No such file or directory";
    }

    void noUsableHome()
    {
        QFETCH(QString, home);
        QFETCH(int, uid);
        QFETCH(QString, why);
        if (uid == -2)
            QSKIP("no user nobody here");
        if (uid >= 0)
            MERIDON_REQUIRE_ANOTHER_USER("the program as a user without a usable home");
        const passwd* entry = uid >= 0 ? getpwuid(uid_t(uid)) : nullptr;
        if (uid == 54321 && entry)
            QSKIP("uid 54321 has an entry in the user database here");
        if (uid >= 0 && uid != 54321 && (!entry || QFileInfo::exists(QString::fromUtf8(entry->pw_dir))))
            QSKIP("the home folder of nobody exists here");
        QTemporaryDir tmp;
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
        home.replace("$TMP", tmp.path());
        why.replace("$TMP", tmp.path());

        for (const QStringList& arguments : {QStringList{"write", "com.quorv.Homeless", "Key", "v"},
                                             QStringList{"read", "com.quorv.Homeless", "Key"},
                                             QStringList{"delete", "com.quorv.Homeless", "Key"}}) {
            // This user's rows change only the environment: no drop of rights.
            const std::unique_ptr<QProcess> p(uid >= 0 ? new ProcessAsUser(uid_t(uid), gid_t(uid)) : new QProcess);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove("HOME");
            if (!home.isNull())
                env.insert("HOME", home);
            p->setProcessEnvironment(env);
            p->setWorkingDirectory(tmp.path());
            const Run r = run(*p, arguments);
            QCOMPARE(r.status, 1);
            QCOMPARE(QString::fromUtf8(r.err), "defaults: " + why + "\n");
            QVERIFY(r.out.isEmpty());
        }
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        if (uid < 0) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", home);
            p.setProcessEnvironment(env);
            QCOMPARE(run(p, {"write", tmp.filePath("prefs"), "Key", "v"}).status, 0);
            QCOMPARE(run(p, {"read", tmp.filePath("prefs"), "Key"}).out, QByteArray("v\n"));
        }
    }

    // A write puts a whole new file in place: other keys and the file's mode
    // stay, nothing is left beside it. A file that is not a property list is
    // never replaced, so its keys are not lost.
    // Under a file size limit the value is written whole or not at all: a
    // write past the limit fails with its reason, and neither a cut
    // temporary file nor the lock file stays beside the preference, which
    // keeps what it held.
    void underFileSizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("ok");

        const QByteArray small = "<?xml version=\"1.0\"?><plist><dict><key>A</key><string>1</string></dict></plist>";
        QTest::newRow("3,000 bytes, new file") << 3000 << QByteArray() << false;
        QTest::newRow("3,000 bytes over a file") << 3000 << small << false;
        QTest::newRow("100 bytes over a file") << 100 << small << true;
    }

    void underFileSizeLimit()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, before);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        const QString target = dir.filePath("com.quorv.Limited");
        const QString file = target + ".plist";
        if (!before.isEmpty())
            QVERIFY(writeFile(file, before));
        const QString value(size, 'v');
        ProcessWithFileSizeLimit p;
        const Run run = DefaultsTest::run(p, {"write", target, "Key", value});
        const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        if (ok) {
            QVERIFY2(run.status == 0, run.err.constData());
            QCOMPARE(left, QStringList{"com.quorv.Limited.plist"});
            QCOMPARE(defaults({"read", target, "Key"}).out, value.toUtf8() + "\n");
            QCOMPARE(defaults({"read", target, "A"}).out, QByteArray("1\n"));
            return;
        }
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err, "defaults: " + file.toUtf8() + ": File too large\n");
        QCOMPARE(left, before.isEmpty() ? QStringList() : QStringList{"com.quorv.Limited.plist"});
        if (!before.isEmpty())
            QCOMPARE(readFile(file), before);
    }

    void replacesWholeFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("com.quorv.Atomic");
        const QString file = target + ".plist";
        QVERIFY(defaults({"write", target, "A", "1"}).status == 0);
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        struct stat before;
        QCOMPARE(stat(file.toUtf8().constData(), &before), 0);

        QVERIFY(defaults({"write", target, "B", "2"}).status == 0);
        struct stat after;
        QCOMPARE(stat(file.toUtf8().constData(), &after), 0);
        QVERIFY(after.st_ino != before.st_ino); // renamed into place, not rewritten
        QCOMPARE(after.st_mode & 07777, mode_t(0600));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"com.quorv.Atomic.plist"});
        QCOMPARE(defaults({"read", target, "A"}).out, QByteArray("1\n"));

        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("<?xml version=\"1.0\"?><plist><dict><key>A</key>");
        damaged.close();
        const Run run = defaults({"write", target, "C", "3"});
        QCOMPARE(run.status, 1);
        QVERIFY(run.err.contains("not a property list"));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), QByteArray("<?xml version=\"1.0\"?><plist><dict><key>A</key>"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"com.quorv.Atomic.plist"});
    }

    void blankFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("holdsNoKeys"); // false: no property list, refused
        QTest::newRow("0 bytes") << QByteArray() << true;
        QTest::newRow("blanks and line ends") << QByteArray(" \n\t  \r\n\n") << true;
        QTest::newRow("a word") << QByteArray("x") << false;
        QTest::newRow("blanks around a word") << QByteArray("  \n x \n") << false;
    }

    // An empty file, or one of blanks alone, holds no keys: reading finds no
    // key, and a write replaces it with a dictionary of the new key. Anything
    // else that is no property list stays refused and untouched.
    void blankFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, holdsNoKeys);
        QTemporaryDir dir;
        const QString target = dir.filePath("com.quorv.Blank");
        const QString file = target + ".plist";
        QVERIFY(writeFile(file, content));

        Run run = defaults({"read", target, "Path"});
        QCOMPARE(run.status, 1);
        QCOMPARE(QString::fromUtf8(run.err), holdsNoKeys ? "defaults: the key Path does not exist in " + file + "\n"
                                                         : "defaults: " + file + ": not a property list\n");
        run = defaults({"write", target, "Path", "/Users/Shared/DOVO300"});
        if (!holdsNoKeys) {
            QCOMPARE(run.status, 1);
            QCOMPARE(QString::fromUtf8(run.err), "defaults: " + file + ": not a property list\n");
            QCOMPARE(readFile(file), content);
            return;
        }
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(defaults({"read", target, "Path"}).out, QByteArray("/Users/Shared/DOVO300\n"));
        const QByteArray written = readFile(file);
        QCOMPARE(written.count("<key>"), 1);
        QVERIFY2(written.contains("<dict>"), written.constData());
        QCOMPARE(defaults({"delete", target, "Path"}).status, 0);
        QCOMPARE(defaults({"read", target, "Path"}).status, 1);
    }

    // What may stand under the lock file's name beside the file. One left by
    // a writer that was killed is taken and removed; anything else is
    // refused, never followed, and the file stays as it was.
    void lockFileBeside_data()
    {
        QTest::addColumn<QString>("entry"); // what stands at <file>.lock
        QTest::addColumn<QString>("why");   // empty: the write succeeds

        QTest::newRow("left by a killed writer") << "file" << QString();
        QTest::newRow("a link to a file elsewhere") << "link" << "Too many levels of symbolic links";
        QTest::newRow("a link to nowhere") << "dangling" << "Too many levels of symbolic links";
        QTest::newRow("a named pipe") << "pipe" << "not a regular file";
        QTest::newRow("a folder") << "folder" << "Is a directory";
    }

    void lockFileBeside()
    {
        QFETCH(QString, entry);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString target = dir.filePath("com.quorv.Locked");
        const QString lock = target + ".plist.lock";
        const QString elsewhere = dir.filePath("elsewhere");
        QVERIFY(defaults({"write", target, "A", "1"}).status == 0);
        QFile outside(elsewhere);
        QVERIFY(outside.open(QIODevice::WriteOnly) && outside.write("outside") == 7);
        outside.close();
        if (entry == "file")
            QVERIFY(QFile(lock).open(QIODevice::WriteOnly));
        else if (entry == "link")
            QVERIFY(QFile::link(elsewhere, lock));
        else if (entry == "dangling")
            QVERIFY(QFile::link(dir.filePath("nowhere"), lock));
        else if (entry == "pipe")
            QCOMPARE(mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkdir(lock));
        QFile file(target + ".plist");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        const Run run = defaults({"write", target, "B", "2"});
        if (why.isEmpty()) {
            QVERIFY2(run.status == 0, run.err.constData());
            QCOMPARE(defaults({"read", target, "B"}).out, QByteArray("2\n"));
            QVERIFY(!QFileInfo::exists(lock));
        } else {
            QCOMPARE(run.status, 1);
            QCOMPARE(QString::fromUtf8(run.err), "defaults: " + lock + ": " + why + "\n");
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
            QVERIFY(QFileInfo(lock).isSymLink() || QFileInfo::exists(lock)); // left where it stood
        }
        QVERIFY(outside.open(QIODevice::ReadOnly));
        QCOMPARE(outside.readAll(), QByteArray("outside"));
        QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
    }

    // Files that would keep a reader for long, or take all its memory, are
    // refused at once, by a program that may use far less memory than the
    // file's size; a writer leaves them as they are. libplist takes some
    // 6 s to read 20,000 keys that it files into one hash chain; a sparse
    // file of 1 GiB, read whole, would take more memory than the program has.
    void refusedQuickly_data()
    {
        QTest::addColumn<QByteArray>("shape"); // "keys" or "sparse"
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("why");

        const QString keys = "its dictionaries hold more keys than can be read in reasonable time";
        const QString large = "reading it would build more than 250000 values or 64 MiB of text and data";
        QTest::newRow("read, 20,000 keys in one hash chain") << QByteArray("keys") << "read" << keys;
        QTest::newRow("write, 20,000 keys in one hash chain") << QByteArray("keys") << "write" << keys;
        QTest::newRow("read, a sparse file of 1 GiB") << QByteArray("sparse") << "read" << large;
        QTest::newRow("write, a sparse file of 1 GiB") << QByteArray("sparse") << "write" << large;
    }

    void refusedQuickly()
    {
        QFETCH(QByteArray, shape);
        QFETCH(QString, verb);
        QFETCH(QString, why);
        if (!kAddressSpaceLimitWorks)
            qInfo("built with the sanitizers: the program runs without a memory limit");
        QTemporaryDir dir;
        const QString target = dir.filePath("com.quorv.Hostile");
        const QString file = target + ".plist";
        if (shape == "keys") {
            QVERIFY(writeFile(file, deepplist::collidingKeys(20000, "Path", "/Users/Shared/DOVO300")));
        } else {
            QFile sparse(file);
            QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(1) << 30));
        }
        struct stat before;
        QCOMPARE(stat(QFile::encodeName(file).constData(), &before), 0);

        ProcessWithLimit program(rlim_t(256) << 20);
        QElapsedTimer timer;
        timer.start();
        const Run run = this->run(program, verb == "read" ? QStringList{"read", target, "Path"}
                                                          : QStringList{"write", target, "Path", "/elsewhere"});
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(QString::fromUtf8(run.err), "defaults: " + file + ": " + why + "\n");
        QCOMPARE(run.status, 1);
        QVERIFY2(elapsed < 15000, qPrintable(QString("%1 ms").arg(elapsed)));
        struct stat after;
        QCOMPARE(stat(QFile::encodeName(file).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"com.quorv.Hostile.plist"});
    }

    // A writer waits for another's turn a few seconds at most, then gives up
    // with the reason and writes nothing: the program that holds the lock
    // may be hung, and a window that writes a preference must not freeze.
    // What a program staged for this user stays staged, and is written once
    // the lock is free.
    void lockHeldElsewhere_data()
    {
        QTest::addColumn<char>("writer"); // 'p' the program, 'u' this user's writer
        QTest::newRow("the defaults program") << 'p';
        QTest::newRow("this user's writer") << 'u';
    }

    void lockHeldElsewhere()
    {
        QFETCH(char, writer);
        const QString domain = "com.quorv.Held";
        const QString file = fileFor(domain);
        QVERIFY(defaults({"write", domain, "A", "1"}).status == 0);
        const QByteArray before = readFile(file);
        const QString why = file + ": being written by another program; try again later";

        {
            LockHolder holder(QFile::encodeName(file + ".lock"));
            QVERIFY(holder.held());
            QElapsedTimer timer;
            timer.start();
            if (writer == 'p') {
                const Run run = defaults({"write", domain, "B", "2"});
                QCOMPARE(QString::fromUtf8(run.err), "defaults: " + why + "\n");
                QCOMPARE(run.status, 1);
            } else {
                maclinux::setAppValue("B", PrefValue::fromString("2"), domain.toStdString());
                StderrCapture err;
                QVERIFY(!maclinux::appSynchronize(domain.toStdString()));
                QCOMPARE(QString::fromUtf8(err.text()), "Cannot save the preferences of " + domain + ": " + why + "\n");
            }
            const qint64 elapsed = timer.elapsed();
            QVERIFY2(elapsed < 20000, qPrintable(QString("%1 ms").arg(elapsed)));
            QCOMPARE(readFile(file), before);
        }
        if (writer == 'u')
            QVERIFY(maclinux::appSynchronize(domain.toStdString()));
        else
            QVERIFY(defaults({"write", domain, "B", "2"}).status == 0);
        QCOMPARE(defaults({"read", domain, "B"}).out, QByteArray("2\n"));
        QCOMPARE(defaults({"read", domain, "A"}).out, QByteArray("1\n"));
        QVERIFY(!QFileInfo::exists(file + ".lock")); // the lock file the holder left was taken and removed
        QVERIFY(QFile::remove(file));
    }

    // Writers of one file take turns: several writers of different keys at
    // once, 100 times over, and every time all keys are there afterwards
    // (one writer working from the file another is about to replace would
    // drop the other's key, and both would report success). Three or more,
    // so that one removes the lock file at the end of its turn while a
    // second waits on it and a third makes a new one: the second must not
    // take the turn with the removed file. The writers: the `defaults`
    // program (the system-wide writer runs it), the file writer it calls,
    // and this user's writer saving what a program staged.
    void writersTakeTurns_data()
    {
        QTest::addColumn<QByteArray>("writers"); // 'p' the program, 'f' the file writer, 'u' this user's writer
        QTest::addColumn<int>("rounds");

        // Without turns, two writers lost a key within the first 3 rounds;
        // each round of programs costs two program starts, slow in the
        // sanitizer pass.
        QTest::newRow("two defaults programs") << QByteArray("pp") << 30;
        QTest::newRow("the file writer in two threads") << QByteArray("ff") << 100;
        QTest::newRow("this user's writer and the file writer") << QByteArray("uf") << 100;
        // A writer that took the turn with a removed lock file showed in
        // these within 35 rounds in the runs tried, most often within 10.
        QTest::newRow("three defaults programs") << QByteArray("ppp") << 50;
        QTest::newRow("two programs, the file writer and this user's writer") << QByteArray("ppfu") << 50;
    }

    void writersTakeTurns()
    {
        QFETCH(QByteArray, writers);
        QFETCH(int, rounds);
        const QString domain = "com.quorv.Turns";
        const std::string file = fileFor(domain).toStdString();
        const int count = writers.size();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::unique_ptr<QProcess>> programs(count);
            std::vector<std::thread> threads(count);
            std::vector<std::string> keys(count);
            std::vector<std::string> errors(count);
            std::vector<char> ok(count, false);
            for (int i = 0; i < count; ++i)
                keys[i] = "Writer" + std::to_string(i) + "Round" + std::to_string(round);
            for (int i = 0; i < count; ++i) {
                switch (writers[i]) {
                case 'p':
                    programs[i] = std::make_unique<QProcess>();
                    programs[i]->setProcessEnvironment(env);
                    programs[i]->start(QCoreApplication::applicationDirPath() + "/defaults",
                                       {"write", domain, QString::fromStdString(keys[i]), "v"});
                    break;
                case 'f':
                    threads[i] = std::thread([&, i] {
                        ok[i] = maclinux::writePlistKey(file, keys[i], PrefValue::fromString("v"), &errors[i]);
                    });
                    break;
                case 'u':
                    threads[i] = std::thread([&, i] {
                        maclinux::setAppValue(keys[i], PrefValue::fromString("v"), domain.toStdString());
                        ok[i] = maclinux::appSynchronize(domain.toStdString());
                    });
                    break;
                }
            }
            for (int i = 0; i < count; ++i) {
                if (writers[i] == 'p') {
                    ok[i] = programs[i]->waitForFinished(30000) && programs[i]->exitStatus() == QProcess::NormalExit
                        && programs[i]->exitCode() == 0;
                    errors[i] = programs[i]->readAllStandardError().toStdString();
                } else {
                    threads[i].join();
                }
            }
            // A writer that gave up (its wait for the turn is bounded) fails the round loudly.
            for (int i = 0; i < count; ++i)
                QVERIFY2(ok[i], qPrintable(QString("round %1: writer %2 failed: %3").arg(round).arg(i).arg(QString::fromStdString(errors[i]))));
            for (const std::string& key : keys) {
                std::optional<PrefValue> stored;
                QVERIFY(maclinux::readPlistValue(file, key, stored));
                QVERIFY2(stored && stored->text == "v",
                         qPrintable(QString("round %1: %2 lost").arg(round).arg(QString::fromStdString(key))));
            }
        }
        // Nothing is left beside the file.
        const QDir folder(m_home.filePath("Library/Preferences"));
        QCOMPARE(folder.entryList({domain + ".*"}, QDir::AllEntries | QDir::Hidden), QStringList{domain + ".plist"});
        QVERIFY(QFile::remove(fileFor(domain)));
    }
};

QTEST_GUILESS_MAIN(DefaultsTest)
#include "tst_defaults.moc"
