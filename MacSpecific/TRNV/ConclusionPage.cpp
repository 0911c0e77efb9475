#include "MacSpecific/TRNV/ConclusionPage.h"

#include "MacOnLinux/Preferences.h"
#include "MacPlatform/MacDefaultSettings.h"
#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacSpecific/TRNV/CopyThread.h"
#include "MacSpecific/TRNV/DestinationFolder.h"
#include "MacSpecific/TRNV/DisplayText.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/InstallResult.h"
#include "MacSpecific/TRNV/ReportBox.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/PrivilegeDialogs.h"
#include "ZKComputeControl/PrivilegedSteps.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTimer>
#include <QVariant>
#include <QWizard>

#include <unistd.h>

namespace {

// The per-user domain of the product line; the KLB build sets a flag in it.
const char* const kProductDomain = "com.quorv.Meridon";

QString privilegeReason(const char* task)
{
    return QString::fromUtf8(kEdition.installerName) + " needs to enable privileges to " + task + "\n\n"
        + "You will be asked to provide the name and password "
        + "of a user that has administrative capabilities for this computer.";
}

} // namespace

ConclusionPage::ConclusionPage(QWidget* parent)
    : QWizardPage(parent)
{
    auto* layout = new QHBoxLayout;
    progressBar = new QProgressBar;
    progressBar->setRange(0, 100);
    layout->addWidget(progressBar);
    details = new ReportBox;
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
    lockBack();
    holdWindowOpen(true);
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
    // From here on the install writes into the folder pinned here, checked or
    // made, and records it only while its name still leads there.
    destFolder = PinnedFolder();
    if (QFileInfo(destPath).isSymLink()) {
        failPreparation(kDestinationIsLinkText);
        return;
    }
    const QByteArray dest = destPath.toUtf8();
    if (access(dest.constData(), W_OK) != 0) {
        gPrivilegeReason = privilegeReason("install the database in the selected location.");
        DestinationPreparation prepared = prepareDestination(destPath);
        privileged = prepared.privileged;
        if (prepared.failure) {
            failPreparation(prepared.failure);
            return;
        }
        destFolder = std::move(prepared.folder);
        // A copy leaves the source in place and needs no rights; the user is
        // asked again for the preference at the end. A move keeps them.
        if (gMacAuthorizationRef && !sCopyFiles)
            freeAuthority(&gMacAuthorizationRef);
    } else {
        bool throughLink = false;
        destFolder = pinWritableDestination(destPath, throughLink);
        if (!destFolder.isPinned()) {
            failPreparation(throughLink ? kDestinationIsLinkText : kNoAccessText);
            return;
        }
    }

    copyThread = new CopyThread(this, destFolder.duplicate());
    connect(copyThread, &QThread::finished, this, &ConclusionPage::handleResult);
    connect(copyThread, &CopyThread::copiedFile, this, &ConclusionPage::moveBar);
    connect(copyThread, &CopyThread::copyResult, this, &ConclusionPage::resultSet);
    progressBar->setMaximum(sResultList.size());
    if (!copyThread->isRunning())
        copyThread->start();
}

void ConclusionPage::failPreparation(const char* failure)
{
    resultMessage = QString::fromUtf8(kEdition.installerName) + failure;
    resultCode = kInstallFailed;
    handleResult();
}

bool ConclusionPage::destinationStillNamed()
{
    if (resultCode == 0 && !destFolder.stillNamed()) {
        resultCode = kInstallFailed;
        resultMessage = destinationReplacedText(destFolder);
    }
    return resultCode == 0;
}

void ConclusionPage::handleResult()
{
    complete = true;
    // A name that leads elsewhere by now is a failure: nothing is recorded.
    // Checked again once rights are held, since asking for them takes a while.
    bool rights = false;
    if (destinationStillNamed()) {
        gPrivilegeReason = privilegeReason("make the database readable for all users.");
        rights = havePrivileges();
        destinationStillNamed();
    }
    if (resultCode != 0) {
        setTitle(tr("Database was not installed"));
        const QString text = installFailureText(resultCode, resultMessage);
        // A failure's own text may be long; the fixed sentences are short.
        if (resultCode == kInstallFailed)
            showResultMessage(text);
        else
            setSubTitle(text);
    } else {
        if (rights) {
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
    holdWindowOpen(false);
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
    details->setReport(rest);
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
    makeGroupWritable(destFolder);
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

void ConclusionPage::holdWindowOpen(bool hold)
{
    QWizard* w = wizard();
    if (!w)
        return;
    // The button is QWizard's own, which it never enables or disables itself.
    w->button(QWizard::CancelButton)->setEnabled(!hold);
    if (hold)
        w->installEventFilter(this);
    else
        w->removeEventFilter(this);
}

bool ConclusionPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == wizard()) {
        // The window's close button, the window manager and Alt+F4 all send
        // a close event; QDialog turns Escape, wherever the focus is, into
        // reject(), once the key has come up to the wizard.
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
    }
    return QWizardPage::eventFilter(watched, event);
}

void ConclusionPage::lockBack()
{
    // On the last page the wizard keeps Back disabled while this option is
    // set, whenever it re-evaluates its buttons.
    if (QWizard* w = wizard())
        w->setOption(QWizard::DisabledBackButtonOnLastPage, true);
}
