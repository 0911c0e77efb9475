#include "ZKComputeControl/PrivilegeDialogs.h"

#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacSpecific/TRNV/Edition.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <memory>
#include <unistd.h>

QString gPrivilegeReason;
QWidget* gSplashScreen = nullptr;

namespace {

// Every box of the setup utilities is made here, in the installer's style,
// and run by runBox, so that all of them look and behave alike.
std::unique_ptr<QMessageBox> newInstallerBox(const QString& text)
{
    if (gSplashScreen)
        gSplashScreen->hide();
    auto box = std::make_unique<QMessageBox>();
    box->setIconPixmap(QPixmap(QStringLiteral(":/images/app_64.png")));
    box->setWindowTitle(QStringLiteral("%1 Install").arg(QString::fromUtf8(kEdition.installerName)));
    box->setText(text);
    return box;
}

void runBox(QMessageBox& box)
{
    box.exec();
}

// The notice for a user outside the group admin. True when the user goes on
// to the name-and-password prompt; any other way of closing the box cancels.
bool nonAdminGoesOn()
{
    const QString notice = QString::fromUtf8(kEdition.installerName)
        + QStringLiteral(" must be installed by a user who is allowed "
                         "to administer this computer (your account does not have this capability)."
                         "\n\n"
                         "For the Name/password prompts that follow, you will need to supply the "
                         "name and and password of ANOTHER user with admistrator privileges. ");
    std::unique_ptr<QMessageBox> box = newInstallerBox(notice);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel Installation"), QMessageBox::RejectRole);
    QPushButton* goOn = box->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    runBox(*box);
    return box->clickedButton() == goOn;
}

} // namespace

void installInfoDialog(const char* text, const char* informativeText)
{
    std::unique_ptr<QMessageBox> box = newInstallerBox(QString::fromUtf8(text ? text : ""));
    if (informativeText)
        box->setInformativeText(QString::fromUtf8(informativeText));
    runBox(*box);
}

int establishPrivsForSetup()
{
    // Root administers the machine whatever the groups say; a machine may
    // have no administrators' group at all.
    if (geteuid() != 0 && !isUserInGroup("admin") && !nonAdminGoesOn())
        return 1;
    installInfoDialog(gPrivilegeReason.toUtf8().constData());
    return createAuthority(&gMacAuthorizationRef) ? 0 : 1;
}
