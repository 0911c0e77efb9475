// The boxes before the authorization prompt, answered by the test. Runs as
// root in a private overlay of / where the group "admin" exists; the cases of
// other users run again as "nobody", inside or outside that group, with a
// stand-in elevation program that records each request and grants, cancels or
// denies it.
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "ZKComputeControl/MeridonInstallUtils.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/PrivateRoot.h"

#include <QFile>
#include <QPixmap>
#include <QWidget>
#include <grp.h>
#include <sys/stat.h>

using meridontest::BoxAnswerer;
using meridontest::SeenBox;

namespace {

const char kRecord[] = "/tmp/meridon-elevation-requests";

// Every box of the installer must carry this title; isInstallerStyle compares it exactly.
const QString kTitle = QStringLiteral("KLB Installer Install");
// Text of the notice shown to a user outside the administrators' group. The cases for such users
// compare box texts with it character for character, so it has to match what
// establishPrivsForSetup shows.
const QString kNotice = QStringLiteral(
    "KLB Installer must be installed by a user who is allowed to administer this computer "
    "(your account does not have this capability).\n\nFor the Name/password prompts that follow, "
    "you will need to supply the name and and password of ANOTHER user with admistrator privileges. ");

int elevationRequests()
{
    QFile f(QString::fromLatin1(kRecord));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().count('\n');
}

QProcessEnvironment elevation(const QString& answer)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("MERIDON_ELEVATION_PROGRAM"), QStringLiteral(ELEVATION_STANDIN));
    env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_RECORD"), QString::fromLatin1(kRecord));
    env.insert(QStringLiteral("MERIDON_TEST_ELEVATION_ANSWER"), answer);
    return env;
}

// Returns the gid of "admin", or gid_t(-1) when the overlay has no such group.
gid_t adminGid()
{
    const group* g = getgrnam("admin");
    return g ? g->gr_gid : gid_t(-1);
}

// The icon is read from the resource on each call. A null image fails the check, so a missing
// resource cannot match a box that also has no icon.
bool isInstallerStyle(const SeenBox& box)
{
    // Through a pixmap as the box holds it: premultiplied alpha does not round-trip exactly.
    const QImage icon = QPixmap(QStringLiteral(":/images/app_64.png")).toImage();
    return box.title == kTitle && !icon.isNull() && box.icon == icon;
}

} // namespace

// This is a macro because QVERIFY2 has to return from the test function that uses it. It clears
// the record and runs this program again as "nobody" with the given supplementary groups. The
// child takes the isChildRun branch of the same test and row, and run.report explains any failure.
#define RUN_AS_NOBODY(groups, answer)                                               \
    do {                                                                            \
        QFile::remove(QString::fromLatin1(kRecord));                                \
        const meridontest::ChildRun run = meridontest::runAsNobody(groups, elevation(answer)); \
        QVERIFY2(run.ok, qPrintable(run.report));                                   \
    } while (0)

class PrivilegeDialogsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Both globals must start empty before any test sets them.
        QCOMPARE(gPrivilegeReason, QString());
        QCOMPARE(gSplashScreen, static_cast<QWidget*>(nullptr));
        // Only the root parent prepares the overlay; child runs find it ready.
        if (meridontest::isChildRun() || !meridontest::readyAsRoot())
            return;
        // Debian has no group "admin"; this overlay gets one, without members.
        QVERIFY(meridontest::addGroup(QStringLiteral("admin")));
        // A set-user-id stand-in lets a user who is not root obtain real rights, as pkexec would.
        QVERIFY(meridontest::makeSetUserIdRoot(ELEVATION_STANDIN));
    }

    void init()
    {
        // Each test sets its own reason, so clearing it keeps one test's reason out of the next.
        gPrivilegeReason.clear();
    }

    void cleanup()
    {
        // Releases any reference a test obtained, so each test starts without rights.
        if (gMacAuthorizationRef)
            freeAuthority(&gMacAuthorizationRef);
        // The splash widgets live on test stacks; without this the global would point at a
        // destroyed widget.
        gSplashScreen = nullptr;
        // A window still open here means some box was left unanswered or was not closed.
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    void infoDialog_data()
    {
        // The null flags choose nullptr over an empty string, so both kinds of missing text are
        // tried.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("informative");
        QTest::addColumn<bool>("nullText");
        QTest::addColumn<bool>("nullInformative");
        QTest::newRow("text only") << QByteArray("The database is installed.") << QByteArray() << false << true;
        QTest::newRow("null text") << QByteArray() << QByteArray() << true << true;
        QTest::newRow("with informative") << QByteArray("Done.") << QByteArray("Details\nfollow.") << false << false;
        // Both parts carry non-ASCII UTF-8 bytes, to check that the box decodes its C strings as
        // UTF-8.
        QTest::newRow("UTF-8") << QByteArray("Donn\xc3\xa9" "es \xe2\x82\xac") << QByteArray("\xc3\xa9t\xc3\xa9") << false << false;
    }

    void infoDialog()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, informative);
        QFETCH(bool, nullText);
        QFETCH(bool, nullInformative);
        BoxAnswerer boxes;
        // With nullptr the box is still expected, with empty text, since QString::fromUtf8 of an
        // empty QByteArray is empty.
        installInfoDialog(nullText ? nullptr : text.constData(), nullInformative ? nullptr : informative.constData());
        QCOMPARE(boxes.seen.size(), 1);
        const SeenBox& box = boxes.seen.first();
        QVERIFY(isInstallerStyle(box));
        QCOMPARE(box.text, QString::fromUtf8(text));
        QCOMPARE(box.informativeText, QString::fromUtf8(informative));
        // An information box offers only OK.
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
    }

    void infoDialogHidesSplashScreen()
    {
        // The splash is visible before the call; installInfoDialog must hide it through
        // gSplashScreen.
        QWidget splash;
        splash.show();
        gSplashScreen = &splash;
        BoxAnswerer boxes;
        installInfoDialog("text", nullptr);
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY(!splash.isVisible());
    }

    // The superuser administers the machine: the reason box, then rights
    // without a prompt; also where the machine has no administrators' group.
    void rootSeesOnlyTheReason_data()
    {
        // With false, the groups admin, sudo and wheel are removed, so root has no administrators'
        // group at all.
        QTest::addColumn<bool>("adminGroups");
        QTest::newRow("with an administrators' group") << true;
        QTest::newRow("no administrators' group") << false;
    }

    void rootSeesOnlyTheReason()
    {
        QFETCH(bool, adminGroups);
        MERIDON_REQUIRE_ROOT_INSIDE(" to add users' groups");
        // Keeps the group files and puts them back when the test ends, so removing groups does not
        // affect later tests.
        meridontest::SavedGroupFiles groups;
        if (!adminGroups) {
            for (const char* name : {"admin", "sudo", "wheel"})
                QVERIFY(meridontest::removeGroup(QString::fromLatin1(name)));
        }
        // Removed so that an elevation request by root would show up as one line.
        QFile::remove(QString::fromLatin1(kRecord));
        gPrivilegeReason = QStringLiteral("KLB Installer needs to enable privileges to install the database.\n\nWhy \xe2\x82\xac.");
        BoxAnswerer boxes;
        // As root the result is 0 and a reference is set after the reason box alone.
        QCOMPARE(establishPrivsForSetup(), 0);
        QVERIFY(gMacAuthorizationRef);
        QCOMPARE(boxes.texts(), QStringList{gPrivilegeReason});
        QVERIFY(isInstallerStyle(boxes.seen.first()));
        QCOMPARE(boxes.seen.first().buttons, QStringList{QStringLiteral("OK")});
        // No request was recorded: root gets its reference without starting the elevation program.
        QCOMPARE(elevationRequests(), 0);
    }

    // A member of admin who is not root: the reason box, then the system's prompt.
    void administratorSeesReasonThenPrompt_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("reason") << QStringLiteral("KLB Installer needs privileges.");
        QTest::newRow("empty reason") << QString();
    }

    // The child checks the boxes and the result, and the parent checks the count again after the
    // child has exited.
    void administratorSeesReasonThenPrompt()
    {
        QFETCH(QString, reason);
        if (meridontest::isChildRun()) {
            gPrivilegeReason = reason;
            BoxAnswerer boxes;
            QCOMPARE(establishPrivsForSetup(), 0);
            QVERIFY(gMacAuthorizationRef);
            // With an empty reason the box still appears, with empty text, since the list holds
            // exactly one entry.
            QCOMPARE(boxes.texts(), QStringList{reason});
            QCOMPARE(boxes.seen.first().buttons, QStringList{QStringLiteral("OK")});
            // The request comes after the reason box has been answered, and there is exactly one.
            QCOMPARE(elevationRequests(), 1);
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" to add users' groups");
        RUN_AS_NOBODY({adminGid()}, QStringLiteral("grant"));
        QCOMPARE(elevationRequests(), 1);
    }

    // Dismissing the system's prompt gives 1 and no reference; the next call asks again.
    void administratorCancelsPrompt()
    {
        if (meridontest::isChildRun()) {
            gPrivilegeReason = QStringLiteral("Reason");
            BoxAnswerer boxes;
            QCOMPARE(establishPrivsForSetup(), 1);
            QVERIFY(!gMacAuthorizationRef);
            // A second call shows the reason again and asks again, instead of reusing the refusal.
            QCOMPARE(establishPrivsForSetup(), 1);
            QVERIFY(!gMacAuthorizationRef);
            QCOMPARE(boxes.texts(), (QStringList{QStringLiteral("Reason"), QStringLiteral("Reason")}));
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" to add users' groups");
        RUN_AS_NOBODY({adminGid()}, QStringLiteral("cancel"));
        // Two requests, one for each call.
        QCOMPARE(elevationRequests(), 2);
    }

    // Outside admin, cancelling the notice ends everything at once.
    void nonAdministratorCancels_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Cancel Installation") << QStringLiteral("Cancel Installation");
        QTest::newRow("Escape") << QStringLiteral("<Escape>");
        QTest::newRow("close the box") << QStringLiteral("<Close>");
    }

    // The child answers the first box with the named button, Escape or closing; all three must end
    // the setup at once with 1.
    void nonAdministratorCancels()
    {
        QFETCH(QString, answer);
        if (meridontest::isChildRun()) {
            gPrivilegeReason = QStringLiteral("Reason");
            QWidget splash;
            splash.show();
            gSplashScreen = &splash;
            // The given answer goes to the notice, which is the only box expected.
            BoxAnswerer boxes({answer});
            QCOMPARE(establishPrivsForSetup(), 1);
            QVERIFY(!gMacAuthorizationRef);
            // Cancelling also hides the splash screen.
            QVERIFY(!splash.isVisible());
            QCOMPARE(boxes.texts(), QStringList{kNotice});
            const SeenBox& notice = boxes.seen.first();
            QVERIFY(isInstallerStyle(notice));
            // The notice has exactly two buttons. Cancel Installation is both the default and the
            // escape button, so Escape and closing the box both pick it.
            QCOMPARE(notice.buttons.size(), 2);
            QVERIFY(notice.buttons.contains(QStringLiteral("Cancel Installation")));
            QCOMPARE(notice.defaultButton, QStringLiteral("Cancel Installation"));
            QCOMPARE(notice.escapeButton, QStringLiteral("Cancel Installation"));
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" to add users' groups");
        RUN_AS_NOBODY({}, QStringLiteral("grant"));
        // Cancelling the notice stops before the elevation program runs.
        QCOMPARE(elevationRequests(), 0);
    }

    // Outside admin, going on leads to the reason box and the prompt, where
    // another administrator answers; the result is the prompt's.
    void nonAdministratorGoesOn_data()
    {
        QTest::addColumn<QString>("elevationAnswer");
        QTest::addColumn<int>("result");
        QTest::newRow("granted") << QStringLiteral("grant") << 0;
        QTest::newRow("prompt dismissed") << QStringLiteral("cancel") << 1;
        QTest::newRow("not authorized") << QStringLiteral("deny") << 1;
    }

    void nonAdministratorGoesOn()
    {
        QFETCH(QString, elevationAnswer);
        QFETCH(int, result);
        if (meridontest::isChildRun()) {
            gPrivilegeReason = QStringLiteral("Reason");
            // The notice is answered with Continue, which goes on to the reason box and then to
            // the prompt.
            BoxAnswerer boxes({QStringLiteral("Continue")});
            QCOMPARE(establishPrivsForSetup(), result);
            // A reference exists exactly when the result is 0.
            QCOMPARE(gMacAuthorizationRef != nullptr, result == 0);
            QCOMPARE(boxes.texts(), (QStringList{kNotice, QStringLiteral("Reason")}));
            return;
        }
        MERIDON_REQUIRE_ROOT_INSIDE(" to add users' groups");
        RUN_AS_NOBODY({}, elevationAnswer);
        QCOMPARE(elevationRequests(), 1);
    }
};

MERIDON_PRIVATE_ROOT_TEST_MAIN(PrivilegeDialogsTest)
#include "tst_privilegedialogs.moc"
