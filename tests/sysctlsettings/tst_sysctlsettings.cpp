// The shared-memory settings in /etc/sysctl.conf. Every case runs inside a
// private root, where /etc/sysctl.conf and /tmp belong to the test alone.
#include "ZKComputeControl/SysctlSettings.h"

#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "tests/support/PrivateRoot.h"
#include "tests/support/SetupTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using meridontest::readFile;
using meridontest::writeFile;

namespace {

// The new values every case asks for. The tables write them out as the lines
// "kern.sysv.shmmax=35651584" and "kern.sysv.shmall=8704".
const int kShmmax = 35651584;
const int kShmall = 8704;
// The live settings file. Inside the private root each case may remove it, rewrite it or turn it
// into a folder without touching the machine's own.
const char kConf[] = "/etc/sysctl.conf";

// What createSysCtlConf writes before the two settings.
const QByteArray kHeader = "\n"
                           "# MeridonParallelV119\n"
                           "# changing sysctl parameters in OS X 10.5.x and later is accomplished by depositing a\n"
                           "# \"sysctl.conf\" file into /etc, and reboot (this file does not exist under a\n"
                           "# \"normal\" OS install).\n"
                           "#\n"
                           "# To revert to default settings, remove this file from the /etc directory and reboot.\n"
                           "#\n"
                           "#\n";

// The installed file goes to the group wheel, which macOS has; where the
// machine has none (Debian), to the group root, gid 0.
gid_t systemGroup()
{
    // Same choice as the group the install step sets, so create() can compare st_gid with it. A
    // missing wheel falls back to 0 rather than failing the lookup.
    const group* wheel = getgrnam("wheel");
    return wheel ? wheel->gr_gid : gid_t(0);
}

// /etc/group of the private root without the lines of the given groups, and
// the group database reduced to that file (systemd's module makes up root).
bool removeGroupLines(const QStringList& names)
{
    // Each "group:" line becomes "group: files", so getgrnam answers only from /etc/group.
    // Removing a group's line then really makes the group unknown. Other lines are copied as they
    // are.
    QByteArray nsswitch;
    for (const QByteArray& line : readFile("/etc/nsswitch.conf").split('\n'))
        nsswitch += (line.startsWith("group:") ? QByteArray("group: files") : line) + '\n';
    if (!writeFile("/etc/nsswitch.conf", nsswitch))
        return false;
    // A false return means nsswitch.conf or /etc/group could not be written. The caller checks
    // with getgrnam afterwards as well.
    QByteArray kept;
    for (const QByteArray& line : readFile("/etc/group").split('\n')) {
        // A line is dropped when its text before the first colon is one of names. Empty lines are
        // dropped too, so the empty piece that split gives after the last line end adds no blank
        // line.
        if (!line.isEmpty() && !names.contains(QString::fromUtf8(line.left(line.indexOf(':')))))
            kept += line + '\n';
    }
    return writeFile("/etc/group", kept);
}

// Temporary settings files in /tmp, hidden ones included. Cases list them before and after a call
// to show that the call leaves none behind.
QStringList tempFiles()
{
    return QDir("/tmp").entryList({"sysctl.conf.*"}, QDir::Files | QDir::Hidden);
}

// Everything in /etc, hidden entries too: a stage left by an install shows here.
QStringList etcEntries()
{
    // QDir::System adds sockets, fifos and device entries, so any entry a failed install leaves in
    // /etc shows up in the comparison.
    return QDir("/etc").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A line of exactly `length` characters (line end not counted) that starts with start.
QByteArray paddedLine(const QByteArray& start, int length)
{
    // start must not be longer than length. For example, paddedLine("kern.sysv.shmmax=1 #", 1022)
    // is those 20 characters plus 1002 'x', 1022 in all.
    return start + QByteArray(length - start.size(), 'x');
}

// 302 lines, some 12 KiB (more than a nearly full volume has room for),
// with a setting to raise.
QByteArray machineSettings()
{
    // The first line holds a shmmax below kShmmax, so an update has a setting to raise. Without a
    // marker it is rewritten, and shmall is missing, so it is added.
    QByteArray settings = "kern.sysv.shmmax=4194304\n";
    // i runs from 1 to 301: 301 comment lines, 302 with the setting.
    for (int i = 1; i < 302; ++i)
        settings += "# line " + QByteArray::number(i) + " of the machine's own kernel settings\n";
    return settings;
}

} // namespace

// Cases for updateSysCtlConf, createSysCtlConf and installSysctlFile. Each checks the return code,
// what goes to standard error, what goes to the process log, and the state of /etc and /tmp
// afterwards.
class SysctlSettingsTest : public QObject
{
    Q_OBJECT

    meridontest::LogTail m_log;
    // The log file lives in a temporary folder of its own, away from /tmp's sysctl.conf.* names,
    // and goes away with the object.
    QTemporaryDir m_logDir;

private slots:
    void initTestCase()
    {
        // Outside the private root m_log stays closed. The cases there start with
        // MERIDON_CASE_IN_PRIVATE_ROOT.
        if (meridontest::insidePrivateRoot())
            m_log.open(m_logDir.filePath("process.log"));
    }

    void update_data()
    {
        // Columns: whether the file exists, its content, the four arguments, the expected return,
        // the expected temporary file, and the expected standard error. An old value of -1 writes
        // no "was" note.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("newShmmax");
        QTest::addColumn<int>("oldShmmax");
        QTest::addColumn<int>("newShmall");
        QTest::addColumn<int>("oldShmall");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("messages");

        const QByteArray updMax = "updating kern.sysv.shmmax in /etc/sysctl.conf\n";
        const QByteArray updAll = "updating kern.sysv.shmall in /etc/sysctl.conf\n";
        const QByteArray addMax = "adding kern.sysv.shmmax to /etc/sysctl.conf\n";
        const QByteArray addAll = "adding kern.sysv.shmall to /etc/sysctl.conf\n";
        const QByteArray notNumber = "shmmax not a number\n";
        const QByteArray marker = "# MeridonParallelV119\n";
        const QByteArray maxLine = "kern.sysv.shmmax=35651584\n";
        const QByteArray allLine = "kern.sysv.shmall=8704\n";

        // The exact file createSysCtlConf writes, asked for the same values: nothing to change,
        // result 4, nothing printed.
        QTest::newRow("created file, equal values")
            << true << kHeader + maxLine + allLine << kShmmax << -1 << kShmall << -1 << 4 << QByteArray()
            << QByteArray();
        // The header's marker is present, so 67108864 is a raise. The old 35651584 is noted right
        // under the new line, and the older notes stay below it.
        QTest::newRow("created file, larger shmmax")
            << true
            << kHeader + maxLine + "  # shmmax was 4194304 (max size of a segment )\n" + allLine
                   + "  # shmall was 1024 (max size of all shared mem x pg-size[4096])\n"
            << 67108864 << kShmmax << kShmall << kShmall << 3
            << kHeader + "kern.sysv.shmmax=67108864\n#shmmax was 35651584 (max size of a segment )\n"
                   + "  # shmmax was 4194304 (max size of a segment )\n" + allLine
                   + "  # shmall was 1024 (max size of all shared mem x pg-size[4096])\n"
            << updMax;
        // Without a marker both lines are rewritten to the new values even though the old ones are
        // larger.
        QTest::newRow("no marker, larger values lowered, two settings only")
            << true << QByteArray("kern.sysv.shmmax=99999999\nkern.sysv.shmall=99999\n") << kShmmax << -1
            << kShmall << -1 << 3 << maxLine + allLine + "\n" << updMax + updAll;
        QTest::newRow("old values noted beside replaced lines")
            << true << QByteArray("kern.sysv.shmmax=99999999\nkern.sysv.shmall=99999\n") << kShmmax << 4194304
            << kShmall << 1024 << 3
            << maxLine + "#shmmax was 4194304 (max size of a segment )\n" + allLine
                   + "# shmall was 1024 (max size of all shared mem x pg-size[4096])\n"
            << updMax + updAll;
        // An older marker counts as none. It is replaced by the current marker and both values are
        // set back.
        QTest::newRow("marker 118 keeps rewriting")
            << true << QByteArray("# settings\n# MeridonParallelV118\nkern.sysv.shmmax=99999999\nkern.sysv.shmall=99999\n")
            << kShmmax << -1 << kShmall << -1 << 3 << "# settings\n" + marker + maxLine + allLine + "\n"
            << updMax + updAll;
        // With the current marker a larger shmmax is kept and only the smaller shmall is raised,
        // with its old value noted.
        QTest::newRow("marker 119 only raises")
            << true << QByteArray("# settings\n# MeridonParallelV119\nkern.sysv.shmmax=99999999\nkern.sysv.shmall=100\n")
            << kShmmax << -1 << kShmall << 100 << 3
            << "# settings\n" + marker + "kern.sysv.shmmax=99999999\n" + allLine
                   + "# shmall was 100 (max size of all shared mem x pg-size[4096])\n"
            << updAll;
        // A marker followed by more text still counts. 99999999 and 99999 are both at least the
        // new values, so result 4.
        QTest::newRow("marker 119 and text")
            << true << QByteArray("# MeridonParallelV119 and text\nkern.sysv.shmmax=99999999\nkern.sysv.shmall=99999\n")
            << kShmmax << -1 << kShmall << -1 << 4 << QByteArray() << QByteArray();
        // The marker is not yet seen at line one, so shmmax is lowered. A marker is put before
        // line two, the old one stays beside it, and shmall=99999 is then kept.
        QTest::newRow("marker after the settings")
            << true << QByteArray("kern.sysv.shmmax=99999999\n# MeridonParallelV119\nkern.sysv.shmall=99999\n")
            << kShmmax << -1 << kShmall << -1 << 3 << maxLine + marker + marker + "kern.sysv.shmall=99999\n" << updMax;
        QTest::newRow("empty file")
            << true << QByteArray() << kShmmax << 4194304 << kShmall << 1024 << 3
            << maxLine + "# shmmax was 4194304 (max size of a segment )\n" + allLine
                   + "#shmall was 1024 (max size of all shared mem x pg-size[4096])\n"
            << addMax + addAll;
        // Neither setting is present: a marker goes before the second line and both settings are
        // appended.
        QTest::newRow("marker before an ordinary second line")
            << true << QByteArray("# my settings\nkern.maxproc=2048\nkern.maxfiles=4096\n") << kShmmax << -1
            << kShmall << -1 << 3
            << "# my settings\n" + marker + "kern.maxproc=2048\nkern.maxfiles=4096\n" + maxLine + allLine
            << addMax + addAll;
        // Blanks around '=' and a trailing comment still parse: 40000000 is kept, and 4096 is
        // raised to 8704.
        QTest::newRow("blanks around the sign and a comment")
            << true << "\n" + marker + "kern.sysv.shmmax \t= \t40000000 # big enough\nkern.sysv.shmall = 4096 # small\n"
            << kShmmax << -1 << kShmall << -1 << 3
            << "\n" + marker + "kern.sysv.shmmax \t= \t40000000 # big enough\n" + allLine + "\n" << updAll;
        // "4096 #" reads as 4096, which equals newShmmax, so there is no change.
        QTest::newRow("4096 and a comment read as 4096")
            << true << "\n" + marker + "kern.sysv.shmmax = 4096 #\n" + allLine << 4096 << -1 << kShmall << -1 << 4
            << QByteArray() << QByteArray();
        QTest::newRow("largest value")
            << true << "\n" + marker + "kern.sysv.shmmax=2147483647\n" + allLine << kShmmax << -1 << kShmall << -1
            << 4 << QByteArray() << QByteArray();
        // An empty value is reported as not a number and the line kept. It still counts as
        // present, so no shmmax is added.
        QTest::newRow("no value after the sign")
            << true << QByteArray("kern.sysv.shmmax=\nkern.sysv.shmall=8704\n") << kShmmax << -1 << kShmall << -1
            << 3 << "kern.sysv.shmmax=\n" + allLine + "\n" << notNumber + updAll;
        QTest::newRow("negative value")
            << true << QByteArray("kern.sysv.shmmax=-5\n") << kShmmax << -1 << kShmall << -1 << 3
            << "kern.sysv.shmmax=-5\n" + allLine << notNumber + addAll;
        // Both values above 2147483647 are rejected, each with its own message, and both lines
        // stay.
        QTest::newRow("values beyond 32 bits")
            << true << QByteArray("kern.sysv.shmmax=4294967296\nkern.sysv.shmmax=2147483648\nkern.sysv.shmall=8704\n")
            << kShmmax << -1 << kShmall << -1 << 3
            << "kern.sysv.shmmax=4294967296\n" + marker + "kern.sysv.shmmax=2147483648\n" + allLine + "\n"
            << notNumber + notNumber + updAll;
        // An unreadable shmall gets no message and is not replaced.
        QTest::newRow("shmall not a number, silently kept")
            << true << QByteArray("kern.sysv.shmmax=35651584\nkern.sysv.shmall=lots\n") << kShmmax << -1 << kShmall
            << -1 << 3 << maxLine + "kern.sysv.shmall=lots\n" << updMax;
        // "shmmax 4096" without '=' and "shmmaxseg" are other text. The real setting is added at
        // the end.
        QTest::newRow("names that continue")
            << true << QByteArray("kern.sysv.shmmax 4096\nkern.sysv.shmmaxseg=5\nkern.sysv.shmall=8704\n") << kShmmax
            << -1 << kShmall << -1 << 3
            << "kern.sysv.shmmax 4096\n" + marker + "kern.sysv.shmmaxseg=5\n" + allLine + "\n" + maxLine
            << updAll + addMax;
        QTest::newRow("indented settings")
            << true << "\n" + marker + "  kern.sysv.shmmax=40000000\n\t kern.sysv.shmall=100\n" << kShmmax << -1
            << kShmall << -1 << 3 << "\n" + marker + "  kern.sysv.shmmax=40000000\n" + allLine + "\n" << updAll;
        // The last line gets a line end before the added settings follow it.
        QTest::newRow("last line without its line end")
            << true << QByteArray("kern.maxproc=2048") << kShmmax << -1 << kShmall << -1 << 3
            << "kern.maxproc=2048\n" + maxLine + allLine << addMax + addAll;
        QTest::newRow("kept setting without its line end")
            << true << "\n" + marker + "kern.sysv.shmmax=40000000" << kShmmax << -1 << kShmall << -1 << 3
            << "\n" + marker + "kern.sysv.shmmax=40000000\n" + allLine << addAll;

        // Lines longer than the line buffer are ordinary text wherever they look like a marker or setting.
        const QByteArray longMarker = paddedLine("# MeridonParallelV119 ", 1500);
        // A single line in which "kern.sysv.shmall=1" starts at column 1023, after the padded
        // shmmax text.
        const QByteArray longSetting = paddedLine("kern.sysv.shmmax=1 #", 1023) + "kern.sysv.shmall=1 " + "tail";
        // The padded marker is not taken as a marker. Neither setting inside the long line is
        // taken as a setting: the later shmmax line is updated and shmall is added.
        QTest::newRow("long lines")
            << true << longMarker + "\n" + longSetting + "\nkern.sysv.shmmax=99999999\n" << kShmmax << -1 << kShmall
            << -1 << 3 << longMarker + "\n" + marker + longSetting + "\n" + maxLine + allLine << updMax + addAll;
        // At 1022 characters the line is still read as the shmmax setting and replaced.
        QTest::newRow("line that fills the line buffer")
            << true << paddedLine("kern.sysv.shmmax=1 #", 1022) + "\n" << kShmmax << -1 << kShmall << -1 << 3
            << maxLine + allLine << updMax + addAll;
        // At 1023 characters the same text is kept as ordinary text, and shmmax is added instead.
        QTest::newRow("line one longer than the line buffer")
            << true << paddedLine("kern.sysv.shmmax=1 #", 1023) + "\n" << kShmmax << -1 << kShmall << -1 << 3
            << paddedLine("kern.sysv.shmmax=1 #", 1023) + "\n" + maxLine + allLine << addMax + addAll;
        // Result 1: the error names the file and errno's text.
        QTest::newRow("missing file")
            << false << QByteArray() << kShmmax << -1 << kShmall << -1 << 1 << QByteArray()
            << QByteArray("updateSysCtlConf: Unable to read \"/etc/sysctl.conf\", No such file or directory\n");
    }

    void update()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(bool, exists);
        QFETCH(QByteArray, input);
        QFETCH(int, newShmmax);
        QFETCH(int, oldShmmax);
        QFETCH(int, newShmall);
        QFETCH(int, oldShmall);
        QFETCH(int, result);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, messages);

        // Every row starts from exactly its input, and the missing-file row from no file at all.
        QFile::remove(kConf);
        if (exists)
            QVERIFY(writeFile(kConf, input));
        const QStringList before = tempFiles();
        // Drops what earlier rows logged, so only this call's lines are compared.
        m_log.take();

        // A value the call can be seen to leave alone when it fails before making a temporary
        // file.
        std::string tempPath = "untouched";
        int got = 0;
        const QByteArray err = captureStderr([&] {
            got = updateSysCtlConf(newShmmax, oldShmmax, newShmall, oldShmall, tempPath);
        });
        QCOMPARE(err, messages);
        QCOMPARE(got, result);
        // The live file is never changed by an update. Only installSysctlFile puts the new content
        // in place.
        if (exists)
            QCOMPARE(readFile(kConf), input);

        const QString temp = QString::fromStdString(tempPath);
        const QStringList log = m_log.take();
        switch (result) {
        case 1:
            QCOMPARE(tempPath, std::string("untouched"));
            QCOMPARE(tempFiles(), before);
            // For a failed read, the log line is exactly what went to standard error.
            QCOMPARE(log, QStringList{QString::fromUtf8(messages)});
            break;
        case 3: {
            // Six word characters follow "sysctl.conf." in the temporary name.
            QVERIFY2(QRegularExpression("^/tmp/sysctl\\.conf\\.\\w{6}$").match(temp).hasMatch(), tempPath.c_str());
            QCOMPARE(readFile(temp), output);
            struct stat st;
            QCOMPARE(stat(tempPath.c_str(), &st), 0);
            // The mask drops the file-type bits and leaves permissions, set-id and sticky bits.
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
            // The log gets only this line. The per-setting lines in messages went to standard
            // error alone, as the comparison of err above shows.
            QCOMPARE(log, QStringList{"updateSysCtlConf: sysctl file " + temp + " has changes, needs to be rewritten\n"});
            break;
        }
        case 4:
            // A name is still returned, but the temporary file is already gone and /tmp's list is
            // unchanged.
            QVERIFY2(temp.startsWith("/tmp/sysctl.conf."), tempPath.c_str());
            QVERIFY(!QFile::exists(temp));
            QCOMPARE(tempFiles(), before);
            QCOMPARE(log, QStringList{"updateSysCtlConf: no changes to sysctl, but reboot needed\n"});
            break;
        default:
            QFAIL("unexpected result in the table");
        }
    }

    void create_data()
    {
        QTest::addColumn<int>("oldShmmax");
        QTest::addColumn<int>("oldShmall");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no old values") << -1 << -1
                                       << kHeader + "kern.sysv.shmmax=35651584\nkern.sysv.shmall=8704\n";
        QTest::newRow("old values")
            << 4194304 << 1024
            << kHeader + "kern.sysv.shmmax=35651584\n  # shmmax was 4194304 (max size of a segment )\n"
                   + "kern.sysv.shmall=8704\n  # shmall was 1024 (max size of all shared mem x pg-size[4096])\n";
        // Zero is noted like any other old value; only -1 leaves the note out.
        QTest::newRow("old values of zero are noted")
            << 0 << 0
            << kHeader + "kern.sysv.shmmax=35651584\n  # shmmax was 0 (max size of a segment )\n"
                   + "kern.sysv.shmall=8704\n  # shmall was 0 (max size of all shared mem x pg-size[4096])\n";
    }

    // A new file installed with rights; updating it with the same values changes nothing.
    void create()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(int, oldShmmax);
        QFETCH(int, oldShmall);
        QFETCH(QByteArray, expected);

        // The machine's own group file, as it is.
        QVERIFY(createAuthority(&gMacAuthorizationRef));
        // Makes sure createSysCtlConf installs a new file rather than meeting one.
        QFile::remove(kConf);
        const QStringList before = tempFiles();
        const QStringList etcBefore = etcEntries();
        int result = -1;
        const QByteArray err = captureStderr([&] { result = createSysCtlConf(kShmmax, oldShmmax, kShmall, oldShmall); });
        QVERIFY2(result == 0, err.constData());
        // Both lists are sorted before comparing, so the check holds whatever the listing order.
        // Exactly one new entry, sysctl.conf, and no stage file.
        QStringList expectedEntries = QStringList(etcBefore) << "sysctl.conf";
        expectedEntries.sort();
        QStringList entries = etcEntries();
        entries.sort();
        QCOMPARE(entries, expectedEntries);
        QCOMPARE(readFile(kConf), expected);
        struct stat st;
        QCOMPARE(stat(kConf, &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(st.st_gid, systemGroup());
        QCOMPARE(tempFiles(), before);

        std::string tempPath;
        // Asking again for the values just installed finds nothing to change, and leaves no
        // temporary file.
        QCOMPARE(updateSysCtlConf(kShmmax, -1, kShmall, -1, tempPath), 4);
        QCOMPARE(tempFiles(), before);
    }

    // A step that fails ends the installation there: nothing is installed,
    // and nothing of the new file is left, in /etc or in /tmp.
    void installStepFails()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        // No group for the file: neither wheel nor its stand-in root.
        QVERIFY(removeGroupLines({"wheel", "root"}));
        // Confirms the group database really lost them. Without it the case could pass for another
        // reason.
        QVERIFY(!getgrnam("wheel") && !getgrnam("root"));
        QVERIFY(createAuthority(&gMacAuthorizationRef));
        QFile::remove(kConf);
        QVERIFY(writeFile("/tmp/sysctl.conf.prepared", "kern.sysv.shmmax=1\n"));
        // Mode 0600, as update() requires of the temporary files an update makes.
        QCOMPARE(chmod("/tmp/sysctl.conf.prepared", 0600), 0);
        const QStringList etcBefore = etcEntries();
        m_log.take();

        int result = -1;
        const QByteArray err = captureStderr([&] { result = installSysctlFile("/tmp/sysctl.conf.prepared"); });
        // 3 is the code for the group step failing, after the copy into /etc.
        QCOMPARE(result, 3);
        // endsWith, so lines printed before the failure do not matter. The failure line must come
        // last.
        QVERIFY2(err.endsWith("updateSysCtlConf: Unable to change group on \"/etc/sysctl.conf\" to wheel\n"),
                 err.constData());
        QCOMPARE(m_log.take(), QStringList{"updateSysCtlConf: Unable to change group on \"/etc/sysctl.conf\" to wheel\n"});
        // Even on failure the prepared file is removed, and the copy made in /etc is gone as well.
        QVERIFY(!QFile::exists("/tmp/sysctl.conf.prepared"));
        QVERIFY(!QFileInfo::exists(kConf));
        QCOMPARE(etcEntries(), etcBefore);
    }

    // Without an authorization the privileged steps cannot start: nothing is installed.
    void withoutAuthorization()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        // The case needs no authority created before it; checking first keeps it from passing with
        // one.
        QVERIFY(!gMacAuthorizationRef);
        QVERIFY(writeFile(kConf, "kern.maxproc=2048\n"));
        QVERIFY(writeFile("/tmp/sysctl.conf.prepared", "kern.sysv.shmmax=1\n"));
        const QStringList etcBefore = etcEntries();
        m_log.take();

        int result = -1;
        QByteArray err = captureStderr([&] { result = installSysctlFile("/tmp/sysctl.conf.prepared"); });
        // 1 here is the copy step failing.
        QCOMPARE(result, 1);
        QVERIFY2(err.endsWith("updateSysCtlConf: Unable to copy new sysctl.conf to /etc\n"), err.constData());
        QVERIFY(!QFile::exists("/tmp/sysctl.conf.prepared"));
        QCOMPARE(readFile(kConf), QByteArray("kern.maxproc=2048\n"));
        QCOMPARE(m_log.take(), QStringList{"updateSysCtlConf: Unable to copy new sysctl.conf to /etc\n"});

        const QStringList before = tempFiles();
        // createSysCtlConf reports the install code on a second line and also removes its own
        // temporary file.
        err = captureStderr([&] { result = createSysCtlConf(kShmmax, -1, kShmall, -1); });
        QCOMPARE(result, 1);
        QVERIFY2(err.endsWith("updateSysCtlConf: Unable to copy new sysctl.conf to /etc\n"
                              "createSysCtlConf: installSysctlFile returned 1\n"),
                 err.constData());
        QCOMPARE(readFile(kConf), QByteArray("kern.maxproc=2048\n"));
        QCOMPARE(tempFiles(), before);
        QCOMPARE(etcEntries(), etcBefore);
        QCOMPARE(m_log.take(), (QStringList{"updateSysCtlConf: Unable to copy new sysctl.conf to /etc\n",
                                            "createSysCtlConf: installSysctlFile returned 1\n"}));
    }

    void etcNearlyFull_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<int>("freeBytes");
        QTest::addColumn<int>("result");
        // The new file (some 12 KiB for the update, 530 bytes for the create) does not fit.
        QTest::newRow("update, /etc full") << true << 0 << 1;
        // The update's 302-line file cannot fit in 4 KiB.
        QTest::newRow("update, 4 KiB free in /etc") << true << 4096 << 1;
        QTest::newRow("create, /etc full") << false << 0 << 1;
        // It fits: the live file is replaced, keeping its mode and owner.
        QTest::newRow("update, room for it") << true << 65536 << 0;
        QTest::newRow("create, room for it") << false << 8192 << 0;
    }

    // /etc full at the install step: the live file must not be cut. The new
    // file is made beside it, so it meets the full volume there; the live
    // file stays byte for byte, and no part of the new one is left, in /etc
    // or in /tmp.
    void etcNearlyFull()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(bool, update);
        QFETCH(int, freeBytes);
        QFETCH(int, result);
        // The administrator's own mode and group.
        const QByteArray settings = machineSettings();
        QVERIFY(writeFile(kConf, settings));
        // Group 1 and mode 0640 differ from what create() installs, so the checks below show that
        // the live file's own mode and owner survive.
        QCOMPARE(chown(kConf, 0, 1), 0);
        QCOMPARE(chmod(kConf, 0640), 0);
        QVERIFY(createAuthority(&gMacAuthorizationRef));
        // The third argument names sysctl.conf for the small volume. The case is skipped when the
        // mount is not possible.
        if (!meridontest::mountNearlyFull("/etc", freeBytes, {"sysctl.conf"}))
            QSKIP("cannot mount a small volume over /etc here");
        // Unmounts on every way out of the case, including a failed check and the early return
        // below.
        auto etcBack = qScopeGuard([] { meridontest::unmountNearlyFull("/etc"); });
        const QStringList etcBefore = etcEntries();
        const QStringList tmpBefore = tempFiles();
        m_log.take();

        int got = -1;
        const QByteArray err = captureStderr([&] {
            if (update) {
                std::string tempPath;
                got = updateSysCtlConf(kShmmax, -1, kShmall, -1, tempPath);
                // Installs the update's temporary file only when changes are waiting. Otherwise
                // got keeps the update's own code.
                if (got == kSysctlChangesWaiting)
                    got = installSysctlFile(tempPath.c_str());
            } else {
                got = createSysCtlConf(kShmmax, -1, kShmall, -1);
            }
        });
        QVERIFY2(got == result, err.constData());
        // No new or partial file beside the live one after a failure or a success.
        QCOMPARE(etcEntries(), etcBefore);
        QCOMPARE(tempFiles(), tmpBefore);
        struct stat st;
        QCOMPARE(stat(kConf, &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(st.st_gid, gid_t(1));
        if (result == 0) {
            // The update: the setting raised, the marker before the second line kept, shmall added.
            const QByteArray firstLine = "# line 1 of the machine's own kernel settings\n";
            // rest is everything after the first comment line.
            const QByteArray rest = settings.mid(settings.indexOf(firstLine) + firstLine.size());
            // For the update, the first line is raised, the marker goes before the second line,
            // and shmall is appended. The create replaces the file with the full header and both
            // settings.
            QCOMPARE(readFile(kConf), update ? "kern.sysv.shmmax=35651584\n" + firstLine + "# MeridonParallelV119\n" + rest
                                                   + "kern.sysv.shmall=8704\n"
                                             : kHeader + "kern.sysv.shmmax=35651584\nkern.sysv.shmall=8704\n");
            return;
        }
        QCOMPARE(readFile(kConf), settings);
        const QByteArray failure = "updateSysCtlConf: Unable to copy new sysctl.conf to /etc\n";
        // The update path reports the copy failure last. createSysCtlConf adds its own line after
        // it.
        const QByteArray last = update ? failure : failure + "createSysCtlConf: installSysctlFile returned 1\n";
        QVERIFY2(err.endsWith(last), err.constData());
        const QStringList log = m_log.take();
        QVERIFY(!log.isEmpty());
        // The last log line is the last failure, the same text as on standard error.
        QCOMPARE(log.last(), QString::fromUtf8(update ? failure : "createSysCtlConf: installSysctlFile returned 1\n"));
    }

    // No temporary file can be made: a read-only /tmp.
    void temporaryFileFails()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QVERIFY(writeFile(kConf, "kern.maxproc=2048\n"));
        // Skipped when /tmp cannot be made read-only.
        if (!meridontest::makeTmpReadOnly())
            QSKIP("cannot mount a read-only /tmp here");
        m_log.take();

        int result = -1;
        QByteArray err = captureStderr([&] { result = createSysCtlConf(kShmmax, -1, kShmall, -1); });
        QCOMPARE(result, 1);
        // createSysCtlConf fails at opening its temporary file and prints one line. It logs
        // nothing, as the next check shows.
        QVERIFY2(err.startsWith("Error trying to open /tmp/sysctl.conf.") && err.endsWith("\n") && err.count('\n') == 1,
                 err.constData());
        QCOMPARE(m_log.take(), QStringList());

        std::string tempPath = "untouched";
        err = captureStderr([&] { result = updateSysCtlConf(kShmmax, -1, kShmall, -1, tempPath); });
        // The update reports 2, the code for a temporary file it could not write, with errno's
        // text. It logs the same line.
        QCOMPARE(result, 2);
        QCOMPARE(tempPath, std::string("untouched"));
        QVERIFY2(err.startsWith("updateSysCtlConf: Unable to write to \"/tmp/sysctl.conf.")
                     && err.endsWith("\", Read-only file system\n"),
                 err.constData());
        QCOMPARE(m_log.take(), QStringList{QString::fromUtf8(err)});
        // Puts /tmp back for the following cases.
        meridontest::restoreTmp();
    }

    void tmpNearlyFull_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<int>("freeBytes");
        QTest::addColumn<int>("result");
        QTest::newRow("create, /tmp full") << false << 0 << 1;
        // The new file (some 530 bytes) fits: it is installed.
        QTest::newRow("create, 8 KiB free") << false << 8192 << 0;
        // The update's 302-line file does not fit even in 8 KiB, so both rows end with 2. The
        // create's smaller file fits there.
        QTest::newRow("update, /tmp full") << true << 0 << 2;
        QTest::newRow("update, 8 KiB free") << true << 8192 << 2;
    }

    // A full /tmp takes the temporary file and the writes into stdio's
    // buffer and refuses the data at the close: a file that did not reach
    // the disk whole is removed and never installed.
    void tmpNearlyFull()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFETCH(bool, update);
        QFETCH(int, freeBytes);
        QFETCH(int, result);
        const QByteArray settings = machineSettings();
        QVERIFY(writeFile(kConf, settings));
        QVERIFY(createAuthority(&gMacAuthorizationRef));
        if (!meridontest::mountNearlyFull("/tmp", freeBytes))
            QSKIP("cannot mount a small volume over /tmp here");
        // Restores /tmp on every way out of the case.
        auto tmpBack = qScopeGuard([] { meridontest::restoreTmp(); });
        const QStringList before = tempFiles();
        m_log.take();

        int got = -1;
        std::string tempPath = "untouched";
        const QByteArray err = captureStderr([&] {
            got = update ? updateSysCtlConf(kShmmax, -1, kShmall, -1, tempPath) : createSysCtlConf(kShmmax, -1, kShmall, -1);
        });
        QVERIFY2(got == result, err.constData());
        QCOMPARE(tempFiles(), before);
        // Neither a failed update nor the create leaves a path in tempPath.
        QCOMPARE(tempPath, std::string("untouched"));
        if (result == 0) {
            QCOMPARE(readFile(kConf), kHeader + "kern.sysv.shmmax=35651584\nkern.sysv.shmall=8704\n");
            return;
        }
        QCOMPARE(readFile(kConf), settings);
        // The failure comes last, after what the update announced on its way.
        const QString failure = QString::fromUtf8(err).section('\n', -2);
        const QString pattern = update ? "^updateSysCtlConf: Unable to write to \"/tmp/sysctl\\.conf\\.\\w{6}\", No space left on device\n$"
                                       : "^Error trying to write /tmp/sysctl\\.conf\\.\\w{6}, No space left on device\n$";
        QVERIFY2(QRegularExpression(pattern).match(failure).hasMatch(), err.constData());
        // Only the update logs this failure. Create's write error goes to standard error alone.
        QCOMPARE(m_log.take(), update ? QStringList{failure} : QStringList());
    }

    // A settings file that cannot be read to its end (here a folder, which
    // opens but does not read) is no shorter file: nothing is made of it.
    void settingsUnreadable()
    {
        MERIDON_CASE_IN_PRIVATE_ROOT();
        QFile::remove(kConf);
        // /etc/sysctl.conf becomes a folder. Opening it for reading works, but reading it fails
        // with EISDIR.
        QVERIFY(QDir().mkpath(kConf));
        const QStringList before = tempFiles();
        m_log.take();
        std::string tempPath = "untouched";
        int got = -1;
        const QByteArray err = captureStderr([&] { got = updateSysCtlConf(kShmmax, -1, kShmall, -1, tempPath); });
        // The failed read gives 1, as a missing file does, and no temporary file is made from what
        // was read.
        QCOMPARE(got, 1);
        const QByteArray message = "updateSysCtlConf: Unable to read \"/etc/sysctl.conf\", Is a directory\n";
        QCOMPARE(err, message);
        QCOMPARE(m_log.take(), QStringList{QString::fromUtf8(message)});
        QCOMPARE(tempPath, std::string("untouched"));
        QCOMPARE(tempFiles(), before);
    }
};

// A plain QCoreApplication main. The private root is handled per case, by
// MERIDON_CASE_IN_PRIVATE_ROOT at the head of each test function.
QTEST_GUILESS_MAIN(SysctlSettingsTest)
#include "tst_sysctlsettings.moc"
