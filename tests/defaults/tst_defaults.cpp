#include "MacOnLinux/Preferences.h"

#include <QtTest>

#include <sys/stat.h>

// The `defaults` program: one key of a preferences file named by a domain
// (this user's, under a temporary HOME) or by a path without ".plist".

using maclinux::PrefValue;

namespace {

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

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
    void initTestCase() { QVERIFY(m_home.isValid()); }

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

    // A write puts a whole new file in place: other keys and the file's mode
    // stay, nothing is left beside it. A file that is not a property list is
    // never replaced, so its keys are not lost.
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
};

QTEST_GUILESS_MAIN(DefaultsTest)
#include "tst_defaults.moc"
