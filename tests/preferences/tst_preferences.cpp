#include "MacOnLinux/Preferences.h"
#include "MacPlatform/MacDefaultSettings.h"
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/ProcessAsUser.h"
#include "tests/support/StderrCapture.h"

#include <QScopeGuard>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Preference readers and writers. This user's preferences live in a
// temporary HOME; the cases for all users ("/Library/Preferences") run this
// program again inside a private overlay of the root file system.

using maclinux::PrefUser;
using maclinux::PrefValue;
using meridontest::insidePrivateRoot;

namespace {

const QString kDomain = QStringLiteral("com.quorv.Meridon");

// A stored value described in a table row: "text:<utf-8>", "integer",
// "boolean", "real", or "absent".
std::optional<PrefValue> valueFor(const QString& stored)
{
    if (stored == "absent")
        return std::nullopt;
    if (stored.startsWith("text:"))
        return PrefValue::fromString(stored.mid(5).toStdString());
    PrefValue v;
    if (stored == "integer") {
        v = PrefValue::fromInteger(42);
    } else if (stored == "boolean") {
        v.type = PrefValue::Type::Boolean;
        v.boolean = true;
    } else if (stored == "real") {
        v.type = PrefValue::Type::Real;
        v.real = 1.5;
    }
    return v;
}

void store(const QString& domain, const QString& key, const QString& stored, PrefUser user)
{
    QVERIFY(maclinux::writePlistKey(maclinux::preferencesFile(domain.toStdString(), user), key.toStdString(),
                                    valueFor(stored)));
}

std::optional<PrefValue> storedValue(const std::string& path, const std::string& key)
{
    std::optional<PrefValue> value;
    if (!maclinux::readPlistValue(path, key, value))
        qWarning("%s is not a property list", path.c_str());
    return value;
}


} // namespace

class PreferencesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        if (insidePrivateRoot())
            QVERIFY(createAuthority(&gMacAuthorizationRef));
    }

    // Every case starts without preferences for all users.
    void init()
    {
        if (insidePrivateRoot())
            QVERIFY(QDir("/Library").removeRecursively());
    }

    void cleanupTestCase()
    {
        if (gMacAuthorizationRef)
            freeAuthority(&gMacAuthorizationRef);
    }

    // Every reader gives a stored text in Mac Roman, and nothing for what
    // is not a text or does not fit.
    void readers_data()
    {
        QTest::addColumn<bool>("allUsers");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("expected");

        for (bool allUsers : {false, true}) {
            const char* scope = allUsers ? "all users, " : "this user, ";
            auto row = [&](const char* name) -> QTestData& { return QTest::newRow((QByteArray(scope) + name).constData()); };
            row("ascii") << allUsers << "text:/Users/Shared/DOVO300" << QByteArray("/Users/Shared/DOVO300");
            row("e acute") << allUsers << QString("text:Donn\u00e9es") << QByteArray("Donn\x8E" "es");
            row("euro") << allUsers << QString("text:\u20ac") << QByteArray("\xDB");
            row("outside Mac Roman") << allUsers << QString("text:Ok\u0151") << QByteArray();
            row("number") << allUsers << "integer" << QByteArray();
            row("boolean") << allUsers << "boolean" << QByteArray();
            row("real") << allUsers << "real" << QByteArray();
            row("absent") << allUsers << "absent" << QByteArray();
        }
        // The limit counts Mac Roman bytes: 4095 "é" are 8190 bytes of UTF-8.
        QTest::newRow("4095 bytes") << false << "text:" + QString(4095, 'a') << QByteArray(4095, 'a');
        QTest::newRow("4095 e acute") << false << "text:" + QString(4095, QChar(0xe9)) << QByteArray(4095, '\x8E');
        QTest::newRow("4096 bytes") << false << "text:" + QString(4096, 'a') << QByteArray();
    }

    void readers()
    {
        QFETCH(bool, allUsers);
        QFETCH(QString, stored);
        QFETCH(QByteArray, expected);
        if (allUsers)
            MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString key = "Value";
        store(kDomain, key, stored, allUsers ? PrefUser::Any : PrefUser::Current);

        QCOMPARE(QByteArray::fromStdString(MacReadLocalDefaultSetting(kDomain, key)), expected);
        QCOMPARE(QByteArray::fromStdString(MacReadAnyDefaultSetting(kDomain, key)), expected);
        QCOMPARE(QByteArray::fromStdString(MacReadAnyDefaultSettingCharKeys("Meridon", key.toUtf8().constData())), expected);
        QCOMPARE(QByteArray::fromStdString(MacReadGlobalDefaultSetting(kDomain, key)), allUsers ? expected : QByteArray());
    }

    // The value for all users wins unless it is empty.
    void anyReader_data()
    {
        QTest::addColumn<QString>("global");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("empty for all users") << "text:" << QByteArray("mine");
        QTest::newRow("not a text for all users") << "integer" << QByteArray("mine");
        QTest::newRow("absent for all users") << "absent" << QByteArray("mine");
        QTest::newRow("set for all users") << "text:theirs" << QByteArray("theirs");
    }

    void anyReader()
    {
        QFETCH(QString, global);
        QFETCH(QByteArray, expected);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        store(kDomain, "Location", global, PrefUser::Any);
        store(kDomain, "Location", "text:mine", PrefUser::Current);
        QCOMPARE(QByteArray::fromStdString(MacReadAnyDefaultSetting(kDomain, "Location")), expected);
    }

    void localWriter_data()
    {
        QTest::addColumn<bool>("null");
        QTest::addColumn<QByteArray>("value"); // Mac Roman
        QTest::addColumn<QString>("stored");   // what the file holds, or "absent"

        QTest::newRow("text") << false << QByteArray("/Users/Shared") << "text:/Users/Shared";
        QTest::newRow("mac roman") << false << QByteArray("Donn\x8E" "es") << QString("text:Donn\u00e9es");
        QTest::newRow("empty removes") << false << QByteArray("") << "absent";
        QTest::newRow("null removes") << true << QByteArray() << "absent";
    }

    void localWriter()
    {
        QFETCH(bool, null);
        QFETCH(QByteArray, value);
        QFETCH(QString, stored);
        const QString domain = "com.quorv.WriterTest";
        store(domain, "Flag", "text:old", PrefUser::Current);
        store(domain, "Other", "text:kept", PrefUser::Current);

        QVERIFY(MacWriteLocalDefaultSetting(domain, "Flag", null ? nullptr : value.constData()));

        const std::string path = maclinux::preferencesFile(domain.toStdString(), PrefUser::Current);
        const auto written = storedValue(path, "Flag");
        const auto expected = valueFor(stored);
        QCOMPARE(written.has_value(), expected.has_value());
        if (expected)
            QCOMPARE(QByteArray::fromStdString(written->text), QByteArray::fromStdString(expected->text));
        QCOMPARE(QByteArray::fromStdString(storedValue(path, "Other").value_or(PrefValue()).text), QByteArray("kept"));
        QCOMPARE(QByteArray::fromStdString(MacReadLocalDefaultSetting(domain, "Flag")), value);
    }

    // A home folder that is relative, missing or a file holds no
    // preferences: the writer gives false with a message and makes nothing,
    // the readers find nothing (not even a file at the relative path). What
    // stayed staged is saved once the home is sound again.
    void noUsableHome_data()
    {
        QTest::addColumn<QString>("home"); // $TMP: a fresh folder, also the working folder
        QTest::addColumn<QString>("why");

        QTest::newRow("relative") << "home/u" << "the home folder home/u is not an absolute path";
        QTest::newRow("missing") << "$TMP/nonexistent/home/u" << "the home folder $TMP/nonexistent/home/u: No such file or directory";
        QTest::newRow("a file") << "$TMP/file" << "the home folder $TMP/file: Not a directory";
    }

    void noUsableHome()
    {
        QFETCH(QString, home);
        QFETCH(QString, why);
        QTemporaryDir tmp;
        home.replace("$TMP", tmp.path());
        why.replace("$TMP", tmp.path());
        const QString domain = "com.quorv.Homeless";
        QVERIFY(QFile(tmp.filePath("file")).open(QIODevice::WriteOnly));
        // A file where the relative home would put it, from the working folder.
        const std::string stray = tmp.filePath("home/u/Library/Preferences/" + domain + ".plist").toStdString();
        QVERIFY(maclinux::writePlistKey(stray, "Flag", PrefValue::fromString("stray")));
        const QStringList before = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const QString workingFolder = QDir::currentPath();
        bool saved = true;
        QByteArray err;
        {
            // Put back however the block ends, so that a failure here leaves
            // the later cases their home and working folder.
            const auto restore = qScopeGuard([&] {
                qputenv("HOME", m_home.path().toUtf8());
                QDir::setCurrent(workingFolder);
            });
            QVERIFY(QDir::setCurrent(tmp.path()));
            qputenv("HOME", home.toUtf8());

            std::string error;
            QCOMPARE(maclinux::preferencesFile(domain.toStdString(), PrefUser::Current, &error), std::string());
            QCOMPARE(QString::fromStdString(error), why);
            QCOMPARE(MacReadLocalDefaultSetting(domain, "Flag"), std::string());
            err = captureStderr([&] { saved = MacWriteLocalDefaultSetting(domain, "Flag", "x"); });
        }
        QVERIFY(!saved);
        QCOMPARE(QString::fromUtf8(err), "Cannot save the preferences of " + domain + ": " + why + "\n");
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        QVERIFY(!QFileInfo::exists(tmp.filePath("nonexistent")));
        QCOMPARE(storedValue(stray, "Flag")->text, std::string("stray"));
        QVERIFY(maclinux::appSynchronize(domain.toStdString()));
        QCOMPARE(MacReadLocalDefaultSetting(domain, "Flag"), std::string("x"));
    }

    // The installer's call for the KLB edition, and values handed to the
    // tool unchanged (UTF-8), read back in Mac Roman.
    // HOME at the root folder ("/" is common for root in containers) is no
    // home: "/Library/Preferences" there is every user's. This user's
    // preferences go to the user database's home instead, as with no HOME,
    // through the library and through `defaults`; when that home is the root
    // folder too, they go nowhere.
    void homeAtTheRoot_data()
    {
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<bool>("databaseHomeAtRootToo");
        for (const char* home : {"/", "//", "/.", "/usr/.."}) {
            QTest::newRow(home) << QByteArray(home) << false;
            QTest::newRow((QByteArray(home) + ", the user database's home too").constData()) << QByteArray(home) << true;
        }
    }

    void homeAtTheRoot()
    {
        QFETCH(QByteArray, home);
        QFETCH(bool, databaseHomeAtRootToo);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QCOMPARE(geteuid(), uid_t(0));
        const passwd* pw = getpwuid(0);
        QVERIFY(pw && pw->pw_dir);
        QString databaseHome = QString::fromUtf8(pw->pw_dir);
        if (databaseHomeAtRootToo) {
            // Root's entry in this private root's user database names "/".
            QCOMPARE(QProcess::execute("sed", {"-i", "s#^root:\\([^:]*:[^:]*:[^:]*:[^:]*\\):[^:]*:#root:\\1:/:#", "/etc/passwd"}), 0);
            QCOMPARE(QString::fromUtf8(getpwuid(0)->pw_dir), QStringLiteral("/"));
        } else {
            QVERIFY(QDir().mkpath(databaseHome));
        }
        const QString domain = QStringLiteral("com.quorv.HomeAtRoot");
        const QString everyones = "/Library/Preferences/" + domain + ".plist";
        const QString users = databaseHome + "/Library/Preferences/" + domain + ".plist";
        const auto restore = qScopeGuard([&] { qputenv("HOME", m_home.path().toUtf8()); });
        qputenv("HOME", home);

        bool saved = false;
        const QByteArray err = captureStderr([&] { saved = MacWriteLocalDefaultSetting(domain, "Flag", "mine"); });
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QCoreApplication::applicationDirPath() + "/defaults", {"write", domain, "Tool", "mine"});
        QVERIFY2(tool.waitForFinished(60000), "waited for defaults write");
        const QByteArray toolOutput = tool.readAll();

        QVERIFY2(!QFileInfo::exists(everyones), qPrintable(everyones + " was written"));
        if (databaseHomeAtRootToo) {
            QVERIFY(!saved);
            QVERIFY2(err.contains("is the root folder"), err.constData());
            QCOMPARE(tool.exitCode(), 1);
            QVERIFY2(toolOutput.contains("is the root folder"), toolOutput.constData());
            QVERIFY(!QFileInfo::exists("/Library/Preferences"));
            // What stayed staged goes to a sound home once there is one.
            qputenv("HOME", m_home.path().toUtf8());
            QVERIFY(maclinux::appSynchronize(domain.toStdString()));
        } else {
            QVERIFY2(saved, err.constData());
            QVERIFY2(tool.exitCode() == 0, toolOutput.constData());
            QCOMPARE(storedValue(users.toStdString(), "Flag")->text, std::string("mine"));
            QCOMPARE(storedValue(users.toStdString(), "Tool")->text, std::string("mine"));
            QCOMPARE(MacReadLocalDefaultSetting(domain, "Flag"), std::string("mine"));
        }
    }

    void globalWriter_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("readBack");

        QTest::newRow("KLB destination") << QByteArray("/Library/Application Support/Quorvane/DOVO300")
                                         << QByteArray("/Library/Application Support/Quorvane/DOVO300");
        QTest::newRow("utf-8") << QByteArray("/Volumes/Donn\xC3\xA9" "es/DOVO300")
                               << QByteArray("/Volumes/Donn\x8E" "es/DOVO300");
        QTest::newRow("quotes and blanks") << QByteArray("a \"b\" 'c' $HOME") << QByteArray("a \"b\" 'c' $HOME");
    }

    void globalWriter()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, readBack);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString domain = "com.quorv.MeridonKLB";
        const char* path = "/Library/Preferences/com.quorv.MeridonKLB.plist";
        QVERIFY(!QFile::exists(path));
        // The domain is synchronized afterwards: what this process staged for it is saved.
        maclinux::setAppValue("Staged", PrefValue::fromString("yes"), domain.toStdString());
        bool ok = false;
        const QByteArray err = captureStderr(
            [&] { ok = MacWriteGlobalDefaultSetting(domain, "KLBFullDatabasePath", value.constData(), gMacAuthorizationRef); });
        QVERIFY2(ok, err.constData());
        QCOMPARE(err, QByteArray());
        const auto stored = storedValue(path, "KLBFullDatabasePath");
        QVERIFY(stored && stored->type == PrefValue::Type::String);
        QCOMPARE(QByteArray::fromStdString(stored->text), value);
        QCOMPARE(QByteArray::fromStdString(MacReadGlobalDefaultSetting(domain, "KLBFullDatabasePath")), readBack);
        QCOMPARE(int(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther)), int(QFile::ReadOther));
        const auto staged = storedValue(maclinux::preferencesFile(domain.toStdString(), PrefUser::Current), "Staged");
        QVERIFY(staged && staged->text == "yes");
    }

    void globalWriterRemoves_data()
    {
        QTest::addColumn<bool>("null");
        QTest::addColumn<bool>("present");

        QTest::newRow("null value") << true << true;
        QTest::newRow("empty value") << false << true;
        QTest::newRow("key not there") << true << false;
    }

    void globalWriterRemoves()
    {
        QFETCH(bool, null);
        QFETCH(bool, present);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString domain = "com.quorv.MeridonKLB";
        const std::string path = "/Library/Preferences/com.quorv.MeridonKLB.plist";
        if (present)
            store(domain, "KLBFullDatabasePath", "text:/old", PrefUser::Any);
        store(domain, "Other", "text:kept", PrefUser::Any);
        bool ok = false;
        const QByteArray err = captureStderr([&] {
            ok = MacWriteGlobalDefaultSetting(domain, "KLBFullDatabasePath", null ? nullptr : "", gMacAuthorizationRef);
        });
        QVERIFY2(ok, err.constData());
        QVERIFY(!storedValue(path, "KLBFullDatabasePath"));
        QCOMPARE(QByteArray::fromStdString(storedValue(path, "Other").value_or(PrefValue()).text), QByteArray("kept"));
        QCOMPARE(QByteArray::fromStdString(MacReadGlobalDefaultSetting(domain, "KLBFullDatabasePath")), QByteArray());
    }

    void globalWriterOverBlankFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("0 bytes") << QByteArray();
        QTest::newRow("blanks and line ends") << QByteArray("  \n\t\r\n \n");
    }

    // An empty or blank file holds no keys: nothing is read from it, and a
    // write replaces it with a dictionary of the new key.
    void globalWriterOverBlankFile()
    {
        QFETCH(QByteArray, content);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString domain = "com.quorv.MeridonKLB";
        const QString path = "/Library/Preferences/com.quorv.MeridonKLB.plist";
        QVERIFY(QDir().mkpath("/Library/Preferences"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        QCOMPARE(QByteArray::fromStdString(MacReadGlobalDefaultSetting(domain, "KLBFullDatabasePath")), QByteArray());

        bool ok = false;
        const QByteArray err = captureStderr([&] {
            ok = MacWriteGlobalDefaultSetting(domain, "KLBFullDatabasePath", "/Users/Shared/DOVO300", gMacAuthorizationRef);
        });
        QVERIFY2(ok, err.constData());
        QCOMPARE(err, QByteArray());
        QCOMPARE(QByteArray::fromStdString(MacReadGlobalDefaultSetting(domain, "KLBFullDatabasePath")),
                 QByteArray("/Users/Shared/DOVO300"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QCOMPARE(written.count("<key>"), 1);
        QVERIFY2(written.contains("<dict>"), written.constData());
    }

    void globalWriterUnderStrictUmask_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("mask");
        QTest::newRow("root, umask 077") << "root" << 077;
        QTest::newRow("root, umask 027") << "root" << 027;
        QTest::newRow("an administrator through the helper, umask 077") << "nobody" << 077;
        QTest::newRow("an administrator through the helper, umask 027") << "nobody" << 027;
    }

    // Where /Library does not exist yet, the folders made for the preference
    // and the file itself are every user's whatever the umask of the writer
    // (the helper's rights come with the caller's umask), and another user
    // reads the location.
    void globalWriterUnderStrictUmask()
    {
        QFETCH(QString, user);
        QFETCH(int, mask);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        const QString domain = "com.quorv.MeridonKLB";
        const QString path = "/Library/Preferences/com.quorv.MeridonKLB.plist";
        if (user == "root" || meridontest::isChildRun()) {
            const mode_t saved = umask(static_cast<mode_t>(mask));
            bool ok = false;
            const QByteArray err = captureStderr([&] {
                ok = MacWriteGlobalDefaultSetting(domain, "KLBFullDatabasePath", "/Users/Shared/DOVO300", gMacAuthorizationRef);
            });
            umask(saved);
            QVERIFY2(ok, err.constData());
            if (meridontest::isChildRun())
                return;
        } else {
            if (!meridontest::readyAsRoot())
                QSKIP("needs root with the whole range of user ids to run a case as nobody");
            QVERIFY(meridontest::makeSetUserIdRoot(ELEVATION_STANDIN));
            QProcessEnvironment env;
            env.insert("MERIDON_ELEVATION_PROGRAM", ELEVATION_STANDIN);
            env.insert("MERIDON_TEST_ELEVATION_ANSWER", "grant");
            // The helper that holds the rights starts with the program, under its umask.
            const mode_t saved = umask(static_cast<mode_t>(mask));
            const meridontest::ChildRun run = meridontest::runAsNobody({}, env);
            umask(saved);
            QVERIFY2(run.ok, qPrintable(run.report));
        }
        for (const char* folder : {"/Library", "/Library/Preferences"}) {
            struct stat st;
            QCOMPARE(stat(folder, &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0755));
        }
        struct stat st;
        QCOMPARE(stat(qPrintable(path), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0644));

        // Another user reads the location with the bundle's defaults.
        const passwd* other = getpwnam("nobody");
        if (!other)
            QSKIP("no user nobody on this machine");
        ProcessAsUser reader(other->pw_uid, other->pw_gid);
        reader.setProcessChannelMode(QProcess::MergedChannels);
        reader.setWorkingDirectory("/");
        reader.start(QCoreApplication::applicationDirPath() + "/defaults",
                     {"read", "/Library/Preferences/com.quorv.MeridonKLB", "KLBFullDatabasePath"});
        QVERIFY2(reader.waitForFinished(60000), "waited for defaults read as another user");
        QCOMPARE(reader.readAll(), QByteArray("/Users/Shared/DOVO300\n"));
        QCOMPARE(reader.exitCode(), 0);
    }

    // Without authorization, or for a domain that makes a path (in UTF-8)
    // of more than 4095 bytes, nothing runs, nothing is written and nothing
    // is synchronized.
    void globalWriterRefuses_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("authorized");

        QTest::newRow("no authorization") << "com.quorv.MeridonKLB" << false;
        QTest::newRow("domain too long") << "com.quorv." + QString(4075, 'x') << true;
        // 2,045 bytes in Mac Roman, 4,080 in UTF-8.
        QTest::newRow("domain too long in UTF-8") << "com.quorv." + QString(2035, QChar(0xe9)) << true;
    }

    void globalWriterRefuses()
    {
        QFETCH(QString, domain);
        QFETCH(bool, authorized);
        MERIDON_CASE_IN_PRIVATE_ROOT();
        maclinux::setAppValue("Staged", PrefValue::fromString("yes"), domain.toStdString());
        bool ok = true;
        const QByteArray err = captureStderr([&] {
            ok = MacWriteGlobalDefaultSetting(domain, "KLBFullDatabasePath", "/somewhere",
                                              authorized ? gMacAuthorizationRef : nullptr);
        });
        QVERIFY(!ok);
        QCOMPARE(err, QByteArray());
        QVERIFY(!QFileInfo::exists("/Library/Preferences"));
        // Nor is the domain synchronized.
        QVERIFY(!QFileInfo::exists(QString::fromStdString(maclinux::preferencesFile(domain.toStdString(), PrefUser::Current))));
        maclinux::setAppValue("Staged", std::nullopt, domain.toStdString());
    }
};

QTEST_GUILESS_MAIN(PreferencesTest)
#include "tst_preferences.moc"
