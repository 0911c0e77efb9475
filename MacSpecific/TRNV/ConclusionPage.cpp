#include "MacSpecific/TRNV/ConclusionPage.h"

#include "MacOnLinux/Preferences.h"
#include "MacPlatform/MacDefaultSettings.h"
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacSpecific/TRNV/CopyThread.h"
#include "MacSpecific/TRNV/DisplayText.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/StandardFolders.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/PrivilegeDialogs.h"
#include "ZKComputeControl/ProductDirectories.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QVariant>
#include <QWizard>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where every edition keeps its database folders, shared by all users.
const QString kResourceParent = QStringLiteral("/Library/Application Support/Quorvane");
// The per-user domain of the product line; the KLB build sets a flag in it.
const char* const kProductDomain = "com.quorv.Meridon";

QString privilegeReason(const char* task)
{
    return QString::fromUtf8(kEdition.installerName) + " needs to enable privileges to " + task + "\n\n"
        + "You will be asked to provide the name and password "
        + "of a user that has administrative capabilities for this computer.";
}

// Inside the resource parent (or the parent itself), compared without regard
// to case; a sibling whose name only begins with the parent's name is not.
bool isUnderResourceParent(const QString& path)
{
    if (!path.startsWith(kResourceParent, Qt::CaseInsensitive))
        return false;
    return path.size() == kResourceParent.size() || path.at(kResourceParent.size()) == QLatin1Char('/');
}

} // namespace

ConclusionPage::ConclusionPage(QWidget* parent)
    : QWizardPage(parent)
{
    auto* layout = new QHBoxLayout;
    progressBar = new QProgressBar;
    progressBar->setRange(0, 100);
    layout->addWidget(progressBar);
    details = new QPlainTextEdit;
    details->setReadOnly(true);
    details->hide();
    layout->addWidget(details);
    setLayout(layout);
}

ConclusionPage::~ConclusionPage()
{
    // A running copy thread must never be destroyed: let it end its current file.
    stopCopy();
}

void ConclusionPage::setVisible(bool visible)
{
    QWizardPage::setVisible(visible);
    if (!visible)
        return;

    setTitle(tr("Installing Database"));
    if (sCopyFiles)
        setSubTitle(QStringLiteral("Moving database files."));
    else
        setSubTitle(QStringLiteral("Installing database. (This will take %1.)").arg(QString::fromUtf8(kEdition.installTimeEstimate)));

    destPath = field(QStringLiteral("path")).toString();
    if (destPath.isEmpty())
        destPath = QString::fromUtf8(kEdition.defaultDestination);

    // A new install starts from nothing: Finish stays disabled until its own result.
    complete = false;
    privileged = false;
    setBackLocked(true);
    if (QWizard* w = wizard())
        connect(w, &QDialog::finished, this, &ConclusionPage::stopCopy, Qt::UniqueConnection);

    setField(QStringLiteral("path"), QString());
    QTimer::singleShot(1000, this, &ConclusionPage::doCopy);
}

bool ConclusionPage::isComplete() const
{
    return complete;
}

int ConclusionPage::nextId() const
{
    return -1;
}

void ConclusionPage::doCopy()
{
    // The wizard may have closed during the wait, and one install at a time.
    if (!isVisible() || installing)
        return;
    installing = true;

    gSystemScope = true;
    const QByteArray dest = destPath.toUtf8();
    if (access(dest.constData(), W_OK) != 0) {
        gPrivilegeReason = privilegeReason("install the database in the selected location.");
        const char* failure = nullptr;
        if (isUnderResourceParent(destPath)) {
            privileged = true;
            if (prepareUnderResourceParent() != 0)
                failure = " was not able to access the selected location.";
        } else if (mkdir(dest.constData(), 0755) != 0) {
            if (!gMacAuthorizationRef && establishPrivsForSetup() != 0) {
                failure = " was not able to write the database to the selected location.";
            } else {
                char mode[16];
                snprintf(mode, sizeof mode, "%o", 0755);
                const char* args[] = {"-m", mode, dest.constData(), nullptr};
                if (!runCommandWithAuthority(gMacAuthorizationRef, "/bin/mkdir", args)) {
                    log_msg("doCopy: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", args[0], args[1], args[2]);
                    failure = " was not able to write the database to the selected location.";
                } else {
                    privileged = true;
                    if (!giveFolderToUser(dest))
                        failure = " was not able to write the database to the selected location.";
                }
            }
        }
        if (failure) {
            resultMessage = QString::fromUtf8(kEdition.installerName) + failure;
            resultCode = -100;
            handleResult();
            return;
        }
        // A copy leaves the source in place and needs no rights; the user is
        // asked again for the preference at the end. A move keeps them.
        if (gMacAuthorizationRef && !sCopyFiles)
            freeAuthority(&gMacAuthorizationRef);
    }

    copyThread = new CopyThread(this, destPath);
    connect(copyThread, &QThread::finished, this, &ConclusionPage::handleResult);
    connect(copyThread, &CopyThread::copiedFile, this, &ConclusionPage::moveBar);
    connect(copyThread, &CopyThread::copyResult, this, &ConclusionPage::resultSet);
    progressBar->setMaximum(sResultList.size());
    if (!copyThread->isRunning())
        copyThread->start();
}

int ConclusionPage::prepareUnderResourceParent()
{
    // The destination's own spelling of the parent: on a file system that
    // tells letter cases apart it names the folder the user means.
    const QString parent = destPath.left(kResourceParent.size());
    // "/Library" and "/Library/Application Support", which a Mac has and
    // other systems may not.
    if (!makeMissingStandardFolders(parent))
        return 1;
    QString rest = destPath.mid(kResourceParent.size() + 1);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    QString first = rest.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
    if (first.isEmpty())
        first = QString::fromUtf8(kEdition.folderName);

    // The parent and the destination's folder in it: the edition's folder by
    // default, or a numbered sibling the destination page proposed.
    int status = verifyResourceDirectory(parent.toUtf8().constData(), first.toUtf8().constData());
    if (status != 0)
        return status;

    // A deeper destination: its own folder in the folder it was chosen in.
    const int cut = rest.lastIndexOf(QLatin1Char('/'));
    if (cut > 0) {
        const QString inner = parent + QLatin1Char('/') + rest.left(cut);
        status = verifyResourceDirectory(inner.toUtf8().constData(), rest.mid(cut + 1).toUtf8().constData());
    }
    return status;
}

bool ConclusionPage::giveFolderToUser(const QByteArray& path)
{
    char owner[32];
    if (gAdminGid != static_cast<gid_t>(-1))
        snprintf(owner, sizeof owner, "%d:%d", static_cast<int>(getuid()), static_cast<int>(gAdminGid));
    else
        snprintf(owner, sizeof owner, "%d", static_cast<int>(getuid()));
    const char* args[] = {owner, path.constData(), nullptr};
    if (runCommandWithAuthority(gMacAuthorizationRef, "/usr/sbin/chown", args))
        return true;
    log_msg("doCopy: runCommandWithAuthority(/usr/sbin/chown %s %s) failed\n", args[0], args[1]);
    return false;
}

void ConclusionPage::handleResult()
{
    complete = true;
    if (resultCode != 0) {
        setTitle(tr("Database was not installed"));
        switch (resultCode) {
        case -60006:
            setSubTitle(tr("Cancel was pressed."));
            break;
        case -60005:
            setSubTitle(tr("The username entered does not have admin privileges."));
            break;
        case -100:
            showResultMessage(resultMessage);
            break;
        default:
            setSubTitle(QStringLiteral("A MacOS error occured (%1)").arg(resultCode));
            break;
        }
    } else {
        gPrivilegeReason = privilegeReason("make the database readable for all users.");
        if (gMacAuthorizationRef || establishPrivsForSetup() == 0) {
            const bool recorded = writeSystemPreference();
            if (privileged)
                fixupPrivileges();
            writePerUserFlag();
            if (recorded) {
                setTitle(tr("Database Installed"));
                setSubTitle(tr(kEdition.readyForUseText));
            } else {
                setTitle(tr("Database was installed, but is not available"));
                setSubTitle(QStringLiteral("System-wide preferences could not be set"));
            }
        } else {
            setTitle(tr("Database was installed, but is not available"));
            setSubTitle(QStringLiteral("System-wide preferences could not be set"));
            writePerUserFlag();
        }
    }

    // Back stays disabled: the data files have moved or been copied, and a
    // second install would run on the list of files already done.
    installing = false;
    setField(QStringLiteral("path"), destPath);
    progressBar->setRange(0, 100);
    progressBar->hide();
}

void ConclusionPage::showResultMessage(const QString& message)
{
    if (fitsSubtitle(message)) {
        setSubTitle(wrappable(message));
        return;
    }
    // A list of files or a long report of a tool: its first line heads the
    // page and the rest scrolls in the box below, so the window keeps its size.
    const int cut = message.indexOf(QLatin1Char('\n'));
    QString head = message.left(cut);
    QString rest = message.mid(cut + 1);
    if (cut < 0 || !fitsSubtitle(head)) {
        head.clear();
        rest = message;
    }
    while (rest.startsWith(QLatin1Char('\n')))
        rest.remove(0, 1);
    setSubTitle(wrappable(head));
    details->setPlainText(rest);
    details->show();
}

bool ConclusionPage::writeSystemPreference()
{
    const QByteArray value = destPath.toUtf8();
    if (!MacWriteGlobalDefaultSetting(QString::fromUtf8(kEdition.preferenceDomain), kEdition.preferenceKey, value.constData(),
                                      gMacAuthorizationRef))
        return false;
    // Whatever the tool said, what counts is what the preference holds now.
    const std::optional<maclinux::PrefValue> stored
        = maclinux::copyValue(kEdition.preferenceKey, kEdition.preferenceDomain, maclinux::PrefUser::Any);
    return stored && stored->type == maclinux::PrefValue::Type::String && stored->text == value.toStdString();
}

void ConclusionPage::writePerUserFlag()
{
    if (!kEdition.perUserFlagKey)
        return;
    maclinux::setAppValue(kEdition.perUserFlagKey, maclinux::PrefValue::fromInteger(1), kProductDomain);
}

void ConclusionPage::moveBar(int barValue)
{
    progressBar->setValue(barValue);
}

void ConclusionPage::resultSet(int errCode, QString errMsg)
{
    resultCode = errCode;
    resultMessage = errMsg;
}

void ConclusionPage::fixupPrivileges()
{
    QByteArray path = destPath.toUtf8();
    if (path.size() > 4095)
        path.truncate(4095);
    const char* args[] = {"0775", path.constData(), nullptr};
    if (!runCommandWithAuthority(gMacAuthorizationRef, "/bin/chmod", args)) {
        fprintf(stderr, "fixupPrivileges: Unable to revert permission on directory %s\n", path.constData());
        fflush(stderr);
    }
}

void ConclusionPage::stopCopy()
{
    if (!copyThread || !copyThread->isRunning())
        return;
    // The install is abandoned: its end must not record the folder.
    disconnect(copyThread, &QThread::finished, this, &ConclusionPage::handleResult);
    copyThread->requestInterruption();
    copyThread->wait();
    installing = false;
    log_msg("ConclusionPage: install stopped by closing the wizard\n");
}

void ConclusionPage::setBackLocked(bool locked)
{
    // On the last page the wizard keeps Back disabled while this option is
    // set, whenever it re-evaluates its buttons.
    if (QWizard* w = wizard())
        w->setOption(QWizard::DisabledBackButtonOnLastPage, locked);
}
