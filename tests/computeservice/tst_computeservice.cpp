// The compute service's launchd property list and its control lock file.
#include "ZKComputeControl/ComputeServicePlist.h"

#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "ZKComputeControl/PrivilegeDialogs.h"
#include "ZKComputeControl/UsersAndGroups.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/ProcessAsUser.h"
#include "tests/support/SetupTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using meridontest::readFile;
using meridontest::writeFile;

namespace {

// Most cases set MERI_COMPUTESERVICE to this folder, so the expected list's program is
// "/opt/meridon/bin/mr_computeservice".
const char kServiceFolder[] = "/opt/meridon/bin";
// A user id that the user database does not know.
const uid_t kUnknownUid = 987654;

// The list as launchd expects it, line by line.
QByteArray expectedList(const QByteArray& folder, bool withUser, const QByteArray& user, bool enabled)
{
    // RunAtLoad and KeepAlive always take the same flag, so a disabled list gives "<false/>" for
    // both keys.
    const QByteArray flag = enabled ? "<true/>" : "<false/>";
    // Tests compare the writer's output with this text byte for byte, so every indent counts.
    // KeepAlive's value is indented nine spaces, while RunAtLoad's is indented eight. Counted with
    // no UserName, the text has 17 lines: 11 up to "</array>", then 2 for RunAtLoad, 2 for
    // KeepAlive, and 2 closing tags.
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\"\n"
                      "    \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n"
                      "<dict>\n"
                      "    <key>Label</key>\n"
                      "        <string>com.quorv.mr_computeservice</string>\n"
                      "    <key>ProgramArguments</key>\n"
                      "        <array>\n"
                      "            <string>"
        + folder + "/mr_computeservice</string>\n"
                   "        </array>\n";
    // Only daemon lists carry UserName. The user is inserted as given, so an empty name still
    // yields the key with "<string></string>", as unknownUser expects. The two extra lines bring a
    // daemon list to 19 lines.
    if (withUser)
        text += "    <key>UserName</key>\n"
                "        <string>" + user + "</string>\n";
    text += "    <key>RunAtLoad</key>\n"
            "        " + flag + "\n"
            "    <key>KeepAlive</key>\n"
            "         " + flag + "\n"
            "</dict>\n"
            "</plist>\n";
    // Nothing follows "</plist>\n", which lets writerLeavesStreamOpen append "more" and compare
    // the result exactly.
    return text;
}

// This is the name that a daemon list and the lock file are expected to carry for the real user.
QByteArray currentUserName()
{
    // getpwuid returns a pointer into static storage, so the name is copied into a QByteArray at
    // once.
    const passwd* pw = getpwuid(getuid());
    // The result is empty when the user database does not know the uid. Callers then expect an
    // empty UserName, and lockFile expects no name after the pid.
    return pw ? QByteArray(pw->pw_name) : QByteArray();
}

// Everything in folder, hidden entries too: a new list left beside the old one shows here.
QStringList entriesOf(const QString& folder)
{
    // NoDotAndDotDot drops "." and "..", so a folder that holds only the list yields exactly one
    // name. Hidden and System also catch dot-files and special files that a writer might leave.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList templateFilesInTmp()
{
    // These are the names of the writer's temporary files in /tmp. Tests take this listing before
    // and after a call to show that none is left behind, whether the call succeeds or fails.
    return QDir("/tmp").entryList({"mr_computecontrol.*"}, QDir::Files | QDir::Hidden | QDir::System);
}


// Sets or unsets an environment variable for one scope.
class ScopedEnv
{
public:
    // A null value unsets the variable for the scope, while an empty string sets it to empty;
    // serviceFolderUnset and serviceFolderEmpty depend on that difference.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // qgetenv gives an empty array both for an unset variable and for one set to "". The
        // separate flag is what lets the destructor unset the variable again instead of leaving it
        // set to empty.
        m_hadValue = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Restores exactly the state found at construction, so one case's HOME or service folder
    // cannot leak into later cases.
    ~ScopedEnv()
    {
        if (m_hadValue)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    const char* m_name;
    bool m_hadValue;
    QByteArray m_old;
};

} // namespace

// Some cases run partly in a child process started as another user. The same functions then take a
// child branch, chosen by isChild or meridontest::isChildRun.
class ComputeServiceTest : public QObject
{
    Q_OBJECT

    meridontest::LogTail m_log;
    // Holds the log file that m_log follows. Each case calls m_log.take() just before the action,
    // so the lines it compares come only from that action.
    QTemporaryDir m_logDir;

    // Runs one test function of this program as the given user, in the given folder.
    void runAs(uid_t uid, gid_t gid, const QString& function, const QString& folder)
    {
        // The child runs with these ids, so file creation and user lookups inside it happen as
        // that user.
        ProcessAsUser p(uid, gid);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This variable both marks the process as a child, via isChild, and hands it the folder it
        // may write.
        env.insert("COMPUTESERVICE_CHILD_FOLDER", folder);
        p.setProcessEnvironment(env);
        // With the channels merged, readAll at the end returns the child's test output and its
        // stderr together as the failure text.
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Running this same binary with a function name as argument makes QtTest run only that
        // case, which then takes its child branch.
        p.start(QCoreApplication::applicationFilePath(), {function});
        // When the other user cannot even start the program, the case is skipped rather than
        // failed, since that depends on the machine and not on the code under test.
        if (!p.waitForStarted(120000))
            QSKIP(qPrintable("another user cannot start this test program here: cannot start "
                             + QCoreApplication::applicationFilePath() + ": " + p.errorString()));
        // Allows two minutes for the child case to finish before the case fails.
        QVERIFY2(p.waitForFinished(120000), qPrintable("waited for this program's case " + function + " run again"));
        QVERIFY2(p.exitCode() == 0, p.readAll().constData());
    }

    static bool isChild() { return qEnvironmentVariableIsSet("COMPUTESERVICE_CHILD_FOLDER"); }
    static QString childFolder() { return qEnvironmentVariable("COMPUTESERVICE_CHILD_FOLDER"); }

private slots:
    // Opens the log before any case runs, so every m_log.take() has a file to read.
    void initTestCase()
    {
        m_log.open(m_logDir.filePath("process.log"));
    }

    // Must run before any lock file is created in this process.
    void removeBeforeCreate()
    {
        // errno is cleared first, so the ENOENT checked next must come from the removal attempt
        // itself.
        errno = 0;
        // Removal gives -1 while this process has made no lock file. QtTest runs the slots in
        // declaration order, so this case comes before lockFile.
        QCOMPARE(removeServerControlLockFile(), -1);
        QCOMPARE(errno, ENOENT);
    }

    void propertyList_data()
    {
        // True writes a daemon list, which names the user; false writes an agent list, which does
        // not.
        QTest::addColumn<bool>("daemon");
        QTest::addColumn<bool>("enable");
        QTest::newRow("daemon, enabled") << true << true;
        QTest::newRow("daemon, disabled") << true << false;
        QTest::newRow("agent, enabled") << false << true;
        QTest::newRow("agent, disabled") << false << false;
    }

    // Written directly where the process may write: a daemon list names the user, an agent list does not.
    void propertyList()
    {
        QFETCH(bool, daemon);
        QFETCH(bool, enable);
        // Each row gets a fresh folder, so the listing at the end shows only what this call left.
        QTemporaryDir dir;
        const QString path = dir.filePath("com.quorv.mr_computeservice.plist");
        // An empty file already exists at the path, so the call has to replace an existing list
        // rather than create a new one.
        QVERIFY(QFile(path).open(QIODevice::WriteOnly)); // an old list is replaced
        ScopedEnv folder("MERI_COMPUTESERVICE", kServiceFolder);
        // The snapshot lets the case prove that a direct write leaves no temporary file in /tmp.
        const QStringList before = templateFilesInTmp();
        m_log.take();

        int result = -1;
        // Under umask 077 a file created with default rights would be 0600. Expecting 0644 below
        // shows that the writer sets the mode itself.
        const mode_t oldMask = umask(077);
        // captureStderr returns whatever is written to stderr while the lambda runs; a successful
        // write must print nothing.
        const QByteArray err = captureStderr([&] { result = createLaunchDaemonAgent(qPrintable(path), daemon, enable); });
        // The mask is restored before any QCOMPARE, so a failing comparison cannot leave 077 in
        // force for later cases.
        umask(oldMask);
        QCOMPARE(result, 0);
        QCOMPARE(err, QByteArray());
        // Owner read/write plus group and other read is mode 0644.
        QCOMPARE(QFileInfo(path).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
        // A single name in the folder: the list was replaced in place, with no second file left
        // beside it.
        QCOMPARE(entriesOf(dir.path()), QStringList{"com.quorv.mr_computeservice.plist"});
        const QByteArray text = readFile(path);
        QCOMPARE(text, expectedList(kServiceFolder, daemon, currentUserName(), enable));
        // Lets a difference in line structure fail clearly: 19 lines for a daemon list, 17 for an
        // agent list.
        QCOMPARE(text.count('\n'), daemon ? 19 : 17);
        QCOMPARE(templateFilesInTmp(), before);
        // A successful write logs nothing.
        QCOMPARE(m_log.take(), QStringList());
    }

    void writerLeavesStreamOpen()
    {
        QTemporaryDir dir;
        FILE* out = fopen(qPrintable(dir.filePath("list")), "w");
        QVERIFY(out);
        // The writer takes an open stream, the folder and the flag text directly, with no
        // environment lookup.
        writeLaunchDaemonAgent(out, false, "/srv", "<false/>");
        // The write can succeed only if the writer left the stream open for its caller.
        QVERIFY(fputs("more", out) >= 0); // still open
        fclose(out);
        // The appended text follows "</plist>\n" directly, so the writer adds nothing after the
        // closing tag.
        QCOMPARE(readFile(dir.filePath("list")), expectedList("/srv", false, "", false) + "more");
    }

    // A folder with XML's special characters still gives a valid property list.
    void specialCharactersEscaped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("list.plist");
        // The folder contains all three characters that must be escaped in XML text: &, < and >.
        ScopedEnv folder("MERI_COMPUTESERVICE", "/opt/R&D <new>");
        QCOMPARE(createLaunchDaemonAgent(qPrintable(path), false, true), 0);
        const QByteArray text = readFile(path);
        // The expected bytes are written with the escapes already in place, since the helper
        // inserts the folder unchanged.
        QCOMPARE(text, expectedList("/opt/R&amp;D &lt;new&gt;", false, "", true));

        // The list is also parsed, to show that the escaped text is well-formed XML.
        QXmlStreamReader xml(text);
        QString program;
        while (!xml.atEnd()) {
            xml.readNext();
            // An agent list has only two string elements, the label and then the program path, so
            // the last one read is the program.
            if (xml.isStartElement() && xml.name() == QLatin1String("string"))
                program = xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // The parser undoes the escapes, giving back the folder exactly as set in the environment.
        QCOMPARE(program, QString("/opt/R&D <new>/mr_computeservice"));
    }

    void serviceFolderUnset()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("list.plist");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Content the writer must not touch when it refuses to run.
        old.write("old list");
        old.close();
        // nullptr unsets the variable, which differs from the empty value used in
        // serviceFolderEmpty.
        ScopedEnv folder("MERI_COMPUTESERVICE", nullptr);
        m_log.take();

        int result = -1;
        const QByteArray err = captureStderr([&] { result = createLaunchDaemonAgent(qPrintable(path), true, true); });
        // Refusing to write returns kPlistNoServiceFolder, not 0 and not an open-failure code.
        QCOMPARE(result, int(kPlistNoServiceFolder));
        // The message names the path in its file-system encoding, which is how it reaches stderr.
        const QByteArray message = "createLaunchDaemonAgent: MERI_COMPUTESERVICE is not set, " + QFile::encodeName(path)
            + " not written\n";
        QCOMPARE(err, message);
        // The same text goes to both stderr and the log, as a single log line.
        QCOMPARE(m_log.take(), QStringList{QString::fromUtf8(message)});
        // The old content survives, so the writer gave up before opening the file.
        QCOMPARE(readFile(path), QByteArray("old list"));
    }

    // An empty folder is a folder all the same: the list names "/mr_computeservice".
    void serviceFolderEmpty()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("list.plist");
        // Set but empty counts as a folder, so the call succeeds.
        ScopedEnv folder("MERI_COMPUTESERVICE", "");
        QCOMPARE(createLaunchDaemonAgent(qPrintable(path), false, false), 0);
        // The program path becomes "" + "/mr_computeservice".
        QCOMPARE(readFile(path), expectedList("", false, "", false));
    }

    void openFails_data()
    {
        QTest::addColumn<bool>("daemon");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("message");
        // An agent that cannot be opened returns 6. The message has %1 for the path, filled in by
        // the case.
        QTest::newRow("agent") << false << 6 << QByteArray("Error trying to create %1, No such file or directory\n");
        // A daemon open failure returns 5 and says "system". ENOENT is not a permission error, so
        // the case also expects that no authorization was obtained.
        QTest::newRow("daemon, not a refusal")
            << true << 5 << QByteArray("Error trying to create system %1, No such file or directory\n");
    }

    void openFails()
    {
        QFETCH(bool, daemon);
        QFETCH(int, result);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        // "missing" is never created, so fopen fails with ENOENT.
        const QString path = dir.filePath("missing/list.plist");
        ScopedEnv folder("MERI_COMPUTESERVICE", kServiceFolder);
        const QStringList before = templateFilesInTmp();
        m_log.take();

        int got = -1;
        const QByteArray err = captureStderr([&] { got = createLaunchDaemonAgent(qPrintable(path), daemon, true); });
        QCOMPARE(got, result);
        // QString::arg puts the path where %1 stands in the row's message.
        const QString expected = QString::fromUtf8(message).arg(path);
        QCOMPARE(QString::fromUtf8(err), expected);
        QCOMPARE(m_log.take(), QStringList{expected});
        // Even a failed open leaves no temporary file in /tmp.
        QCOMPARE(templateFilesInTmp(), before);
        // No authorization was obtained for a failure that rights would not cure.
        QVERIFY(!gMacAuthorizationRef);
    }

    void rewriteSetsReason()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("list.plist");
        ScopedEnv folder("MERI_COMPUTESERVICE", kServiceFolder);
        // Cleared first, so the comparison below shows that the call itself sets the reason.
        gPrivilegeReason.clear();
        // Arguments are an agent list with enable set to true; it is written directly into the
        // temporary folder.
        QCOMPARE(rewriteLaunchDaemonAgentFile(qPrintable(path), false, true), 0);
        QCOMPARE(gPrivilegeReason,
                 QString("KLB Installer needs privileges to change MeridonServer's state for all users.\n\n"
                         "You will be asked to provide the name and password of a user that has administrative "
                         "capabilities for this computer."));
        QCOMPARE(readFile(path), expectedList(kServiceFolder, false, "", true));
        // Also when the list cannot be written.
        gPrivilegeReason = "other";
        int result = -1;
        // The call returns 6, the same code an agent gets when its open fails in openFails.
        captureStderr([&] { result = rewriteLaunchDaemonAgentFile(qPrintable(dir.filePath("missing/list.plist")), false, true); });
        QCOMPARE(result, 6);
        QVERIFY(gPrivilegeReason.startsWith("KLB Installer needs privileges"));
    }

    // Outside system scope the agent's list lies in the user's home folder,
    // and only in a home that can hold it.
    void plistLocation_data()
    {
        // Rows listed after this one show which HOME values yield an agent location.
        QTest::addColumn<QByteArray>("home"); // "@" stands for a real, empty temporary folder
        QTest::addColumn<bool>("located");
        // A null QByteArray stands for an unset HOME; the empty row sets HOME to "".
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("relative") << QByteArray("home/me") << false;
        QTest::newRow("missing") << QByteArray("@/gone") << false;
        QTest::newRow("a plain file") << QByteArray("@/file") << false;
        // The root folder's agents folder is the system's own.
        for (const char* root : {"/", "//", "/.", "/usr/.."})
            QTest::newRow(root) << QByteArray(root) << false;
        // Only an existing absolute folder other than root yields a location.
        QTest::newRow("a folder") << QByteArray("@") << true;
    }

    void plistLocation()
    {
        QFETCH(QByteArray, home);
        QFETCH(bool, located);
        QTemporaryDir folder;
        // Gives the "@/file" row a plain file to point HOME at.
        writeFile(folder.filePath("file"), "not a folder");
        // Only QByteArray() is null; QByteArray("") is empty but not null, so the two rows stay
        // distinct.
        const bool unset = home.isNull();
        // The row's value is copied before replace, since replace changes the array it is called
        // on. For example, "@/gone" becomes "<tmp>/gone".
        const QByteArray value = QByteArray(home).replace("@", QFile::encodeName(folder.path()));
        // With system scope off, the agent location below HOME is chosen.
        gSystemScope = false;
        ScopedEnv scoped("HOME", unset ? nullptr : value.constData());
        if (!located) {
            // No usable home gives an empty location, and verifying then reports ENOENT.
            QCOMPARE(getServerPlistLocation(), std::string());
            QCOMPARE(verifyServerPlist(), ENOENT);
            return;
        }
        // For example, HOME "/tmp/abc" gives "/tmp/abc/Library/LaunchAgents/" followed by the
        // list's file name.
        const std::string location = (value + "/Library/LaunchAgents/com.quorv.mr_computeservice.plist").toStdString();
        QCOMPARE(getServerPlistLocation(), location);
        // The location is known, but nothing exists there yet.
        QCOMPARE(verifyServerPlist(), ENOENT);
        // A directory is created at the list's own path, and verifying still gives 0.
        QVERIFY(QDir().mkpath(QString::fromStdString(location)));
        QCOMPARE(verifyServerPlist(), 0); // whatever kind of file is there
        const QByteArray agents = value + "/Library/LaunchAgents";
        // With no rights on the agents folder, nothing below it can be reached, so verifying gives
        // EACCES.
        QCOMPARE(chmod(agents.constData(), 0), 0);
        // Root ignores file modes, so the EACCES check applies only to other users.
        if (geteuid() != 0)
            QCOMPARE(verifyServerPlist(), EACCES);
        // Rights are given back so that QTemporaryDir can delete the folder.
        chmod(agents.constData(), 0755);
    }

    void daemonLocation()
    {
        // gSystemScope is shared by every case, so it is set back to false at once.
        gSystemScope = true;
        QCOMPARE(getServerPlistLocation(), std::string("/Library/LaunchDaemons/com.quorv.mr_computeservice.plist"));
        gSystemScope = false;
    }

    // Root with a HOME that holds no home writes no agent list anywhere: not
    // in the system's own "/Library/LaunchAgents", not under the working folder.
    void agentWithoutHomeWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("home");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("relative") << QByteArray("Users/me");
        QTest::newRow("/") << QByteArray("/");
        QTest::newRow("/.") << QByteArray("/.");
    }

    void agentWithoutHomeWritesNothing()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(QByteArray, home);
        gSystemScope = false;
        // Both candidate folders exist, so a stray open would succeed there. Their empty listings
        // at the end therefore prove that nothing was written.
        for (const char* folder : {"/Library/LaunchAgents", "/Users/me/Library/LaunchAgents"})
            QVERIFY(QDir().mkpath(folder));
        const QString workingFolder = QDir::currentPath();
        // From "/", a relative HOME such as "Users/me" would resolve to /Users/me, one of the
        // folders checked below.
        QVERIFY(QDir::setCurrent("/"));
        ScopedEnv scoped("HOME", home.constData());
        ScopedEnv service("MERI_COMPUTESERVICE", kServiceFolder);
        int result = -1;
        // An empty location gives an empty path, so the open fails and nothing is created.
        const QByteArray err = captureStderr([&] { result = createLaunchDaemonAgent(getServerPlistLocation().c_str(), false, true); });
        // The working folder is restored before any comparison can return early.
        QDir::setCurrent(workingFolder);
        // The expected result is kPlistAgentOpenFailed, the code openFails sees for agents.
        QCOMPARE(result, int(kPlistAgentOpenFailed));
        QVERIFY2(err.startsWith("Error trying to create "), err.constData());
        QCOMPARE(QDir("/Library/LaunchAgents").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QCOMPARE(QDir("/Users/me/Library/LaunchAgents").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void systemDaemonInPlace_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("oldOwner"); // -1: no list there yet
        // These rows check the same 0644 result under three umasks, with no list in place
        // beforehand.
        QTest::newRow("umask 002") << 002 << -1;
        QTest::newRow("umask 022") << 022 << -1;
        QTest::newRow("umask 077") << 077 << -1;
        // Owner id 1 lets the case check that the replaced list keeps its owner and group.
        QTest::newRow("umask 077, a list of another owner") << 077 << 1;
    }

    // A daemon list at its real place, written directly by a process with
    // rights: 0644 whatever the umask (launchd refuses a list that others may
    // change), owned as the list it replaces.
    void systemDaemonInPlace()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(int, mask);
        QFETCH(int, oldOwner);
        gSystemScope = true;
        QVERIFY(QDir().mkpath("/Library/LaunchDaemons"));
        const std::string location = getServerPlistLocation();
        // Each row starts from a known state: no list, or the old one written below.
        QFile::remove(QString::fromStdString(location));
        if (oldOwner >= 0) {
            QVERIFY(writeFile(QString::fromStdString(location), "old list"));
            // The old list gets a different owner and mode 0600, so the writer must reset the mode
            // and keep the ownership.
            QCOMPARE(chown(location.c_str(), oldOwner, oldOwner), 0);
            QCOMPARE(chmod(location.c_str(), 0600), 0);
        } else {
            QCOMPARE(verifyServerPlist(), ENOENT);
        }
        ScopedEnv folder("MERI_COMPUTESERVICE", kServiceFolder);
        // The row's mask is set only around the write, so other cases keep the old one.
        const mode_t oldMask = umask(mode_t(mask));
        const int result = createLaunchDaemonAgent(location.c_str(), true, true);
        umask(oldMask);
        QCOMPARE(result, 0);
        QCOMPARE(verifyServerPlist(), 0);
        // A daemon list names the current user.
        QCOMPARE(readFile(QString::fromStdString(location)), expectedList(kServiceFolder, true, currentUserName(), true));
        QCOMPARE(entriesOf("/Library/LaunchDaemons"), QStringList{"com.quorv.mr_computeservice.plist"});
        struct stat st;
        QCOMPARE(stat(location.c_str(), &st), 0);
        // Mode bits, including setuid, setgid and sticky, must be exactly 0644.
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
        // A new list belongs to uid and gid 0, so this case expects to run as root; a replaced
        // list keeps owner 1.
        QCOMPARE(st.st_uid, uid_t(oldOwner >= 0 ? oldOwner : 0));
        QCOMPARE(st.st_gid, gid_t(oldOwner >= 0 ? oldOwner : 0));
        // A process that may write the folder itself never asks for authorization.
        QVERIFY(!gMacAuthorizationRef);
    }

    void lockFile()
    {
        QTemporaryDir dir;
        // The lock file lies in this subfolder, and the writer does not create it.
        QVERIFY(QDir(dir.path()).mkdir("MeridonServer"));
        const QString path = dir.filePath("MeridonServer/Control.pid");
        m_log.take();
        QByteArray err = captureStderr([&] { createServerControlLockFile(qPrintable(dir.path())); });
        QCOMPARE(err, QByteArray());
        const QByteArray name = currentUserName();
        // The content is the pid, then a space and the user name, with no newline. For pid 4242
        // and user u it is "4242 u", or just "4242" when the user has no name.
        QCOMPARE(readFile(path), QByteArray::number(getpid()) + (name.isEmpty() ? "" : " " + name));
        // Removal deletes the file made in this process. A second removal finds nothing and gives
        // -1.
        QCOMPARE(removeServerControlLockFile(), 0);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(removeServerControlLockFile(), -1);

        // A folder without "MeridonServer": the failure is reported, and the path is still the one to remove.
        QTemporaryDir bare;
        // A lock file is made in the good folder, so the failing call below can be seen not to
        // remove or reuse it.
        createServerControlLockFile(qPrintable(dir.path()));
        QVERIFY(QFile::exists(path));
        m_log.take();
        err = captureStderr([&] { createServerControlLockFile(qPrintable(bare.path())); });
        // The message gives the path, then a newline, then strerror of the failing call.
        const QString message = "createPidLockFile:Unable to create/write control pid lock file, " + bare.path()
            + "/MeridonServer/Control.pid\nNo such file or directory";
        QCOMPARE(QString::fromUtf8(err), message);
        QCOMPARE(m_log.take(), QStringList{message});
        errno = 0;
        // The failed path is the one remembered for removal, so removal reports ENOENT.
        QCOMPARE(removeServerControlLockFile(), -1);
        QCOMPARE(errno, ENOENT);
        // The earlier lock file stays, because the failed call replaced only the remembered path.
        QVERIFY(QFile::exists(path));
    }

    void fullVolume_data()
    {
        QTest::addColumn<bool>("daemon");
        QTest::addColumn<bool>("oldList");
        QTest::addColumn<int>("freeBytes");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        // A full volume gives the same codes as a failed open: 6 for an agent, 5 for a daemon.
        QTest::newRow("agent") << false << false << 0 << 6 << "Error trying to create %1, No space left on device\n";
        QTest::newRow("daemon, written directly")
            << true << false << 0 << 5 << "Error trying to create system %1, No space left on device\n";
        QTest::newRow("agent, over a list") << false << true << 0 << 6 << "Error trying to create %1, No space left on device\n";
        QTest::newRow("daemon, over a list")
            << true << true << 0 << 5 << "Error trying to create system %1, No space left on device\n";
        // 8192 free bytes hold the roughly 541-byte old list plus the new one, so the write
        // succeeds.
        QTest::newRow("daemon, over a list, room for it") << true << true << 8192 << 0 << QString();
    }

    // A full volume takes the file and refuses the list only at the close:
    // the failure is reported, a list that was there stays byte for byte, and
    // no cut list, nor a new one beside it, is left for launchd.
    void fullVolume()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(bool, daemon);
        QFETCH(bool, oldList);
        QFETCH(int, freeBytes);
        QFETCH(int, result);
        QFETCH(QString, message);
        const QString path = "/full/com.quorv.mr_computeservice.plist";
        // 541 bytes, as launchd found it.
        const QByteArray old = expectedList("/opt/meridon/earlier/bin", true, "somebody", true);
        QVERIFY(QDir().mkpath("/full"));
        QFile::remove(path);
        if (oldList)
            QVERIFY(writeFile(path, old));
        // The named file is kept when the small volume is mounted, so an old list stays in place
        // under the mount.
        if (!meridontest::mountNearlyFull("/full", freeBytes, {"com.quorv.mr_computeservice.plist"}))
            QSKIP("cannot mount a small volume here");
        // The guard unmounts on every way out of the case, including a failed comparison.
        auto unmount = qScopeGuard([] { meridontest::unmountNearlyFull("/full"); });
        // This listing is compared afterwards to show that no new or temporary file was left
        // beside the list.
        const QStringList before = entriesOf("/full");
        ScopedEnv folder("MERI_COMPUTESERVICE", kServiceFolder);
        m_log.take();

        int got = -1;
        const QByteArray err = captureStderr([&] { got = createLaunchDaemonAgent(qPrintable(path), daemon, true); });
        QCOMPARE(got, result);
        QVERIFY(!gMacAuthorizationRef);
        // On success the list is replaced in place, and the folder's names are unchanged.
        if (result == 0) {
            QCOMPARE(readFile(path), expectedList(kServiceFolder, true, currentUserName(), true));
            QCOMPARE(entriesOf("/full"), before);
            return;
        }
        QCOMPARE(QString::fromUtf8(err), message.arg(path));
        QCOMPARE(m_log.take(), QStringList{message.arg(path)});
        QCOMPARE(entriesOf("/full"), before);
        // A failed write leaves the old bytes, or no file at all.
        if (oldList)
            QCOMPARE(readFile(path), old);
        else
            QVERIFY(!QFileInfo::exists(path));
    }

    // The lock file on a full volume: its failure message, and no empty file
    // that would name no process.
    void lockFileOnFullVolume()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QVERIFY(QDir().mkpath("/full"));
        // Zero free bytes: the file can be created, but its content cannot be written.
        if (!meridontest::mountNearlyFull("/full", 0))
            QSKIP("cannot mount a small volume here");
        auto unmount = qScopeGuard([] { meridontest::unmountNearlyFull("/full"); });
        QVERIFY(QDir().mkpath("/full/MeridonServer"));
        m_log.take();
        // The lock writer returns nothing, so stderr and the log are the only signs of failure.
        const QByteArray err = captureStderr([] { createServerControlLockFile("/full"); });
        const QString message = "createPidLockFile:Unable to create/write control pid lock file, "
                                "/full/MeridonServer/Control.pid\nNo space left on device";
        QCOMPARE(QString::fromUtf8(err), message);
        QCOMPARE(m_log.take(), QStringList{message});
        // No empty lock file is left behind.
        QVERIFY(!QFileInfo::exists("/full/MeridonServer/Control.pid"));
    }

    void systemDaemonWithRights_data()
    {
        QTest::addColumn<QString>("noticeAnswer");
        QTest::addColumn<QString>("elevationAnswer");
        QTest::addColumn<QString>("list"); // "": none there yet; "old": a list there; "old, full": on a full volume
        QTest::addColumn<QString>("tmp"); // "", "read-only" or "full"
        QTest::addColumn<int>("result");
        // The numbers are the results of the rewrite call: 0 written, 1 no temporary file, 2
        // cancelled, 3 privileged copy failed.
        QTest::newRow("granted") << "Continue" << "grant" << "" << "" << 0;
        QTest::newRow("granted, over a list") << "Continue" << "grant" << "old" << "" << 0;
        QTest::newRow("cancelled at the system prompt") << "Continue" << "cancel" << "old" << "" << 2;
        QTest::newRow("cancelled at the notice") << "Cancel Installation" << "grant" << "" << "" << 2;
        // The elevation is granted, but copying into the full folder fails.
        QTest::newRow("privileged copy fails: the list's folder is full") << "Continue" << "grant" << "old, full" << "" << 3;
        // With /tmp read-only, the temporary file cannot be opened.
        QTest::newRow("no temporary file") << "Continue" << "grant" << "" << "read-only" << 1;
        QTest::newRow("temporary file on a full /tmp") << "Continue" << "grant" << "" << "full" << 1;
    }

    // A user who may not write /Library/LaunchDaemons: the list goes through
    // a temporary file and the privileged cp and chmod. Runs as nobody.
    void systemDaemonWithRights()
    {
        // The parent half of the case, after the child branch, needs root and prepares the
        // folders.
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(QString, noticeAnswer);
        QFETCH(QString, elevationAnswer);
        QFETCH(QString, list);
        QFETCH(QString, tmp);
        QFETCH(int, result);
        const QString location = "/Library/LaunchDaemons/com.quorv.mr_computeservice.plist";
        const char kRecord[] = "/tmp/meridon-elevation-requests";
        const QByteArray oldList = expectedList("/opt/meridon/earlier/bin", true, "somebody", true);

        // In the child, running as nobody, the list is rewritten and the case checks the dialogs
        // and messages.
        if (meridontest::isChildRun()) {
            gSystemScope = true;
            QCOMPARE(getServerPlistLocation(), location.toStdString());
            ScopedEnv folder("MERI_COMPUTESERVICE", kServiceFolder);
            m_log.take();
            // Dialogs are answered in order with the row's notice answer; boxes.seen records each
            // one shown.
            meridontest::BoxAnswerer boxes({noticeAnswer});
            // Snapshot for the check that nothing is left in /tmp on any result.
            const QStringList tmpBefore = templateFilesInTmp();
            int got = -1;
            // The privileged tools run with this umask too: the list is 0644 all the same.
            umask(077);
            const QByteArray err = captureStderr([&] { got = rewriteLaunchDaemonAgentFile(qPrintable(location), true, true); });
            QCOMPARE(got, result);
            // Whatever the result, nothing is left in /tmp.
            QCOMPARE(templateFilesInTmp(), tmpBefore);
            // Result 1 means the list could not be written to a temporary file, so no copy was
            // tried.
            if (result == 1) {
                // No list is written anywhere, none is left cut in /tmp, and nobody is asked.
                const QRegularExpression message(tmp == "full" ? "^createLaunchDaemonAgent: Error trying to write "
                                                                 "/tmp/mr_computecontrol\\.\\S{6}\n  No space left on device\n$"
                                                               : "^createLaunchDaemonAgent: Error trying to open "
                                                                 "/tmp/mr_computecontrol\\.\\S{6}\n  Read-only file system\n$");
                QVERIFY2(message.match(QString::fromUtf8(err)).hasMatch(), err.constData());
                // The dialogs come only after the temporary file exists, so none was shown.
                QCOMPARE(boxes.seen.size(), 0);
                return;
            }
            const QStringList log = m_log.take();
            QVERIFY(!log.isEmpty());
            // The first log line names the temporary file that the privileged copy reads. The name
            // is captured to check later that it was removed.
            const QRegularExpression trampoline("^createLaunchDaemonAgent: trying to cp (/tmp/mr_computecontrol\\.\\w{6}) to "
                                                + QRegularExpression::escape(location) + " with trampoline\n$");
            const auto match = trampoline.match(log.first());
            QVERIFY2(match.hasMatch(), qPrintable(log.first()));
            const QString temp = match.captured(1);

            if (noticeAnswer == "Continue") {
                // After Continue, a second box asks for rights and shows gPrivilegeReason. A
                // cancelled notice shows one box only.
                QCOMPARE(boxes.seen.size(), 2);
                QCOMPARE(boxes.seen.at(1).text, gPrivilegeReason);
            } else {
                QCOMPARE(boxes.seen.size(), 1);
            }
            // The temporary file is removed whether the copy succeeds or not.
            QVERIFY(!QFile::exists(temp));
            if (result == 0) {
                // The authorization is held now: a second list needs no boxes.
                QVERIFY(gMacAuthorizationRef);
                // A second rewrite, with enable false, reuses the held authorization: the count of
                // seen boxes stays at 2.
                QCOMPARE(createLaunchDaemonAgent(qPrintable(location), true, false), 0);
                QCOMPARE(boxes.seen.size(), 2);
                QCOMPARE(templateFilesInTmp(), tmpBefore);
            }
            if (result == 3) {
                // The copy failure is the last log line and ends the stderr output.
                const QString message = "createLaunchDaemonAgent: unable to copy " + temp + " to " + location + "\n";
                QVERIFY2(err.endsWith(message.toUtf8()), err.constData());
                QCOMPARE(log.last(), message);
            }
            return;
        }

        // Creating the child as nobody needs root.
        if (!meridontest::readyAsRoot())
            QSKIP("needs root with the whole range of user ids to run a case as nobody");
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody on this machine");
        // A set-user-id stand-in gives the user nobody real rights, as pkexec would.
        QVERIFY(meridontest::makeSetUserIdRoot(ELEVATION_STANDIN));
        QVERIFY(QDir().mkpath("/Library/LaunchDaemons"));
        // 0755 keeps nobody from writing the folder, which forces the list through the privileged
        // copy.
        QCOMPARE(chmod("/Library/LaunchDaemons", 0755), 0);
        if (!list.isEmpty()) {
            // An existing list, mode 0644, that a failed case must leave byte for byte.
            QVERIFY(writeFile(location, oldList));
            QCOMPARE(chmod(qPrintable(location), 0644), 0);
        }
        // The privileged copy meets a full volume where the list lies: the list there must not be cut.
        if (list == "old, full" && !meridontest::mountNearlyFull("/Library/LaunchDaemons", 0, {"com.quorv.mr_computeservice.plist"}))
            QSKIP("cannot mount a small volume over /Library/LaunchDaemons here");
        // Unmounts only when the row mounted the small volume, and also on early exits.
        auto folderBack = qScopeGuard([&] {
            if (list == "old, full")
                meridontest::unmountNearlyFull("/Library/LaunchDaemons");
        });
        const QStringList folderBefore = entriesOf("/Library/LaunchDaemons");
        // The record is cleared, so its line count below reflects only this run.
        QFile::remove(kRecord);
        QProcessEnvironment env;
        // These variables point the rewrite at the set-user-id program and tell it where to log
        // and how to answer.
        env.insert("MERIDON_ELEVATION_PROGRAM", ELEVATION_STANDIN);
        env.insert("MERIDON_TEST_ELEVATION_RECORD", kRecord);
        env.insert("MERIDON_TEST_ELEVATION_ANSWER", elevationAnswer);
        if (tmp == "read-only" && !meridontest::makeTmpReadOnly())
            QSKIP("cannot mount a read-only /tmp here");
        if (tmp == "full" && !meridontest::mountNearlyFull("/tmp", 0))
            QSKIP("cannot mount a small volume over /tmp here");
        const meridontest::ChildRun run = meridontest::runAsNobody({}, env);
        // /tmp is restored right after the child, before any check that could return early.
        if (!tmp.isEmpty())
            meridontest::restoreTmp();
        QVERIFY2(run.ok, qPrintable(run.report));

        // One line per elevation request: there is one only when the notice was continued and a
        // temporary file existed.
        QCOMPARE(readFile(kRecord).count('\n'), noticeAnswer == "Continue" && result != 1 ? 1 : 0);
        if (result == 0) {
            // The child's final call wrote the list with enable false, so the list is disabled and
            // names nobody.
            QCOMPARE(readFile(location), expectedList(kServiceFolder, true, "nobody", false));
            struct stat st;
            QCOMPARE(stat(qPrintable(location), &st), 0);
            // The privileged copy leaves the list owned by root, whoever asked.
            QCOMPARE(st.st_uid, uid_t(0));
            QCOMPARE(st.st_mode & 07777, mode_t(0644));
            QCOMPARE(entriesOf("/Library/LaunchDaemons"), QStringList{"com.quorv.mr_computeservice.plist"});
        } else {
            // The list there, or none, byte for byte; nothing new beside it.
            if (list.isEmpty())
                QVERIFY(!QFileInfo::exists(location));
            else
                QCOMPARE(readFile(location), oldList);
            // A failed or cancelled rewrite adds nothing to the folder.
            QCOMPARE(entriesOf("/Library/LaunchDaemons"), folderBefore);
        }
    }

    // The real user has no name: the daemon list has an empty UserName, the lock file only the id.
    void unknownUser()
    {
        // The child runs with an id that the user database does not know.
        if (isChild()) {
            const QString folder = childFolder();
            ScopedEnv service("MERI_COMPUTESERVICE", kServiceFolder);
            const QString path = folder + "/list.plist";
            int result = -1;
            // The failed user lookup is reported on stderr, yet the list is still written.
            const QByteArray err = captureStderr([&] { result = createLaunchDaemonAgent(qPrintable(path), true, false); });
            QCOMPARE(result, 0);
            QVERIFY2(err.startsWith("System call 'getpwuid_r' failed with errno="), err.constData());
            QCOMPARE(readFile(path), expectedList(kServiceFolder, true, "", false));

            QVERIFY(QDir(folder).mkdir("MeridonServer"));
            const QByteArray lockErr = captureStderr([&] { createServerControlLockFile(qPrintable(folder)); });
            QCOMPARE(lockErr, QByteArray());
            // With no user name, the lock file holds only the pid, with no trailing space.
            QCOMPARE(readFile(folder + "/MeridonServer/Control.pid"), QByteArray::number(getpid()));
            return;
        }
        MERIDON_REQUIRE_ANOTHER_USER("this program as a user the user database does not know");
        QTemporaryDir dir;
        // The folder is handed to the unknown id, so the child can write the list and the lock
        // folder there.
        QCOMPARE(chown(qPrintable(dir.path()), kUnknownUid, kUnknownUid), 0);
        // Runs this same case again as the unknown user, in the prepared folder.
        runAs(kUnknownUid, kUnknownUid, "unknownUser", dir.path());
    }
};

// QTest runs the slots in declaration order, and a function name given as an argument runs only
// that case, as runAs depends on.
QTEST_MAIN(ComputeServiceTest)
#include "tst_computeservice.moc"
