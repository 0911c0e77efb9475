#include "MacSpecific/TRNV/TRNV_Installer.h"

#include "MacSpecific/TRNV/ConclusionPage.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/EulaPage.h"
#include "MacSpecific/TRNV/PickDestPage.h"
#include "MacSpecific/TRNV/SourcePage.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <QPixmap>

QList<QFileInfo> sResultList;
bool sCopyFiles = false;

TRNV_Installer::TRNV_Installer(QWidget* parent)
    : QWizard(parent)
{
    ShouldStartMacLogging();
    gAdminGid = getGroupId("admin");
    // Qt draws the background artwork only in its Mac style, and only that
    // style labels Next "Continue", the word the pages' texts use.
    setWizardStyle(QWizard::MacStyle);
    // Titles and subtitles show folder names, paths and tools' messages as
    // they are: a name like "<u>Data<" is no markup.
    setTitleFormat(Qt::PlainText);
    setSubTitleFormat(Qt::PlainText);
    setPixmap(QWizard::BackgroundPixmap, QPixmap(QString::fromUtf8(kEdition.backgroundArtwork)));

    setPage(kEulaPageId, new EulaPage);
    setPage(kSourcePageId, new SourcePage);
    setPage(kPickDestPageId, new PickDestPage);
    setPage(kConclusionPageId, new ConclusionPage);

    setStartId(kEulaPageId);
    setWindowTitle(tr(kEdition.windowTitle));
}

void TRNV_Installer::SetWindowTitle(std::string title)
{
    if (title.empty())
        setWindowTitle(tr(kEdition.windowTitle));
    else
        setWindowTitle(QString::fromStdString(title));
}
