// The groups of a machine as it comes, with no group added: Debian has no
// "admin" and no "wheel". "sudo" stands for "admin" and "root" for "wheel",
// so the privilege dialogs tell an administrator (a member of "sudo") from
// another user end to end. Runs as root in a private overlay of /, on the
// machine's own group file; the users' cases run again as "nobody", in or out
// of "sudo", with a stand-in elevation program that grants.
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "ZKComputeControl/MeridonInstallUtils.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/PrivateRoot.h"

#include <QFile>
#include <grp.h>
#include <sys/stat.h>

using meridontest::BoxAnswerer;

namespace {

const char kRecord[] = "/tmp/meridon-elevation-requests";
// Owned by root, mode 0644: only real rights change its mode.
const char kRootsFile[] = "/tmp/meridon-roots-file";

const QString kNotice = QStringLiteral(
    "KLB Installer must be installed by a user who is allowed to administer this computer "
    "(your account does not have this capability).\n\nFor the Name/password prompts that follow, "
    "you will need to supply the name and and password of ANOTHER user with admistrator privileges. ");

int elevationRequests()
{
    QFile f(QString::fromLatin1(kRecord));
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
}

QProcessEnvironment elevation()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("MERIDON_ELEVATION_PROGRAM"), QStringLiteral(ELEVATION_STANDIN));
    env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_RECORD"), QString::fromLatin1(kRecord));
    env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_ANSWER"), QStringLiteral("grant"));
    return env;
}

gid_t sudoGid()
{
    const group* g = getgrnam("sudo");
    return g ? g->gr_gid : gid_t(-1);
}

mode_t modeOf(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

#define REQUIRE_STOCK_GROUPS()                                                                                \
    do {                                                                                                      \
        MERIDON_REQUIRE_ROOT_INSIDE("");                                                                      \
        if (getgrnam("admin") || getgrnam("wheel") || !getgrnam("sudo"))                                      \
            QSKIP("this machine's groups are not Debian's (no admin, no wheel, a sudo)");                    \
    } while (0)

class StockGroupsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (meridontest::isChildRun() || !meridontest::readyAsRoot())
            return;
        // A set-user-id stand-in lets a user who is not root obtain real rights, as pkexec would.
        QVERIFY(meridontest::makeSetUserIdRoot(ELEVATION_STANDIN));
    }

    void init()
    {
        gPrivilegeReason = QStringLiteral("KLB Installer needs privileges.");
        if (meridontest::isChildRun() || !meridontest::readyAsRoot())
            return;
        QFile::remove(QString::fromLatin1(kRecord));
        QFile f(QString::fromLatin1(kRootsFile));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.close();
        QCOMPARE(chmod(kRootsFile, 0644), 0);
    }

    void cleanup()
    {
        if (gMacAuthorizationRef)
            freeAuthority(&gMacAuthorizationRef);
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    // "admin" is looked up as "sudo", "wheel" as "root".
    void standIns()
    {
        REQUIRE_STOCK_GROUPS();
        QCOMPARE(getGroupId("admin"), sudoGid());
        QCOMPARE(getGroupId("wheel"), gid_t(0));
        QCOMPARE(getGroupId("no-such-group-meridon"), gid_t(-1));
    }

    // A member of "sudo" is an administrator: the reason box, the system's
    // prompt, and rights that change a file of root's.
    void sudoMemberGetsRights()
    {
        if (meridontest::isChildRun()) {
            BoxAnswerer boxes;
            QCOMPARE(establishPrivsForSetup(), 0);
            QVERIFY(gMacAuthorizationRef);
            QCOMPARE(boxes.texts(), QStringList{gPrivilegeReason});
            const char* args[] = {"0600", kRootsFile, nullptr};
            QVERIFY(runCommandWithAuthority(gMacAuthorizationRef, "/bin/chmod", args));
            return;
        }
        REQUIRE_STOCK_GROUPS();
        const meridontest::ChildRun run = meridontest::runAsNobody({sudoGid()}, elevation());
        QVERIFY2(run.ok, qPrintable(run.report));
        QCOMPARE(elevationRequests(), 1);
        QCOMPARE(modeOf(kRootsFile), mode_t(0600));
    }

    // A user outside "sudo" sees the notice first; cancelling it asks nothing.
    void nonMemberSeesNotice()
    {
        if (meridontest::isChildRun()) {
            BoxAnswerer boxes({QStringLiteral("Cancel Installation")});
            QCOMPARE(establishPrivsForSetup(), 1);
            QVERIFY(!gMacAuthorizationRef);
            QCOMPARE(boxes.texts(), QStringList{kNotice});
            return;
        }
        REQUIRE_STOCK_GROUPS();
        const meridontest::ChildRun run = meridontest::runAsNobody({}, elevation());
        QVERIFY2(run.ok, qPrintable(run.report));
        QCOMPARE(elevationRequests(), 0);
        QCOMPARE(modeOf(kRootsFile), mode_t(0644));
    }
};

MERIDON_PRIVATE_ROOT_TEST_MAIN(StockGroupsTest)
#include "tst_stockgroups.moc"
