// Linked with an installer's own main, this drives the program from inside
// for tests of how it ends: once main shows the wizard, it presses the
// wizard's buttons as a user would. MERIDON_DRIVE_TO says how far:
//   cancel  presses Cancel on the licence page;
//   done    (inside a private root only, tests/support/PrivateRoot.h)
//           installs a small database from "/Volumes/USB DISK" into the
//           default destination and presses Done.
// It writes what it saw on standard error; a step that cannot be taken ends
// the program at once with status 3 (77 where an install cannot run), so
// that status 0 comes from main alone.
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/PrivateRoot.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString& what)
{
    fprintf(stderr, "driver: %s\n", qPrintable(what));
    fflush(stderr);
    _exit(3);
}

void say(const QString& what)
{
    fprintf(stderr, "driver: %s\n", qPrintable(what));
    fflush(stderr);
}

void press(QAbstractButton* button, const char* name)
{
    if (!button || !button->isVisible() || !button->isEnabled())
        fail(QStringLiteral("%1 cannot be pressed").arg(name));
    say(QStringLiteral("pressing %1 (\"%2\")").arg(name, button->text()));
    QTest::mouseClick(button, Qt::LeftButton);
}

// A database of one data file where the source page looks second, and the
// folder every Mac has for the default destination.
void prepareInstall()
{
    const QString source = QStringLiteral("/Volumes/USB DISK/") + QString::fromUtf8(kEdition.folderName);
    QFile data(source + "/data." + QString::fromUtf8(kEdition.dataSuffixes[0]));
    if (!QDir().mkpath(source) || !data.open(QIODevice::WriteOnly) || data.write("data\n") != 5
        || !QDir().mkpath(QStringLiteral("/Library/Application Support")))
        fail(QStringLiteral("cannot lay out the database"));
}

// One step each time it is called, until the wizard is gone.
class Driver : public QObject
{
public:
    explicit Driver(bool toDone)
        : QObject(qApp), m_toDone(toDone)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        m_timer.start(20);
        m_clock.start();
    }

private:
    void step()
    {
        if (m_clock.elapsed() > 120000)
            fail(QStringLiteral("stuck at step %1").arg(m_step));
        TRNV_Installer* wizard = GetMainWindow();
        if (!wizard || !wizard->isVisible())
            fail(QStringLiteral("no wizard shown"));
        switch (m_step) {
        case 0: {
            connect(wizard, &QDialog::finished, this, [](int result) { say(QStringLiteral("finished with result %1").arg(result)); });
            if (wizard->currentId() != kEulaPageId)
                fail(QStringLiteral("starts on page %1").arg(wizard->currentId()));
            // What main left for the pages: other programs of the user
            // kept out, the tools' exit status to be seen.
            say(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? QStringLiteral("closed to other programs")
                                                         : QStringLiteral("open to other programs"));
            struct sigaction childSignal;
            if (sigaction(SIGCHLD, nullptr, &childSignal) == 0 && childSignal.sa_handler == SIG_IGN)
                say(QStringLiteral("SIGCHLD ignored"));
            if (!m_toDone) {
                press(wizard->button(QWizard::CancelButton), "Cancel");
                m_timer.stop();
                return;
            }
            auto* box = wizard->currentPage()->findChild<QCheckBox*>();
            if (!box)
                fail(QStringLiteral("no acceptance box"));
            QTest::mouseClick(box, Qt::LeftButton);
            press(wizard->button(QWizard::NextButton), "Continue");
            ++m_step;
            return;
        }
        case 1:
            if (wizard->currentId() == kSourcePageId && wizard->button(QWizard::NextButton)->isEnabled()) {
                press(wizard->button(QWizard::NextButton), "Continue");
                ++m_step;
            }
            return;
        case 2:
            if (wizard->currentId() != kPickDestPageId)
                fail(QStringLiteral("not on the destination page"));
            press(wizard->button(QWizard::NextButton), "Continue");
            ++m_step;
            return;
        default:
            if (wizard->currentId() != kConclusionPageId)
                fail(QStringLiteral("not on the conclusion page"));
            if (!wizard->button(QWizard::FinishButton)->isEnabled())
                return;
            say(QStringLiteral("result: %1").arg(wizard->currentPage()->title()));
            press(wizard->button(QWizard::FinishButton), "Done");
            m_timer.stop();
            return;
        }
    }

    bool m_toDone;
    int m_step = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// Runs as the application object is made, before main builds the wizard.
void startDriving()
{
    const QByteArray to = qgetenv("MERIDON_DRIVE_TO");
    if (to.isEmpty())
        return;
    if (to != "cancel" && to != "done")
        fail(QStringLiteral("MERIDON_DRIVE_TO is cancel or done"));
    const bool toDone = to == "done";
    if (toDone) {
        if (!meridontest::insidePrivateRoot())
            fail(QStringLiteral("an install is driven only inside a private root"));
        // Folders go to the group admin: that takes real root, not a user namespace's.
        if (!meridontest::readyAsRoot()) {
            say(QStringLiteral("needs root with the whole range of ids"));
            _exit(77);
        }
        prepareInstall();
        // Answers the notice shown before rights are asked for.
        (new meridontest::BoxAnswerer)->setParent(qApp);
    }
    QTimer::singleShot(0, qApp, [toDone] { new Driver(toDone); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriving)
