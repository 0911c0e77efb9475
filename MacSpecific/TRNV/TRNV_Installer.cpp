#include "MacSpecific/TRNV/TRNV_Installer.h"

#include "MacSpecific/TRNV/ConclusionPage.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/EulaPage.h"
#include "MacSpecific/TRNV/FocusMarks.h"
#include "MacSpecific/TRNV/PickDestPage.h"
#include "MacSpecific/TRNV/SourcePage.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <QApplication>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>

QList<QFileInfo> sResultList;
bool sCopyFiles = false;

namespace {

void showTitlesLight(QWizard& wizard)
{
    // The page titles lie on the artwork, which is dark throughout, so they
    // are white. The Mac style paints a title in the Text colour (its label
    // has the Base background role), which the label takes from the wizard.
    // The pages' own boxes keep the application's dark text on their light
    // ground; the subtitles are painted in another colour, WindowText. (The
    // frame around the pages is no place for this: the wizard gives it the
    // application's palette again whenever its own palette changes.)
    QPalette onArtwork = wizard.palette();
    onArtwork.setColor(QPalette::Text, Qt::white);
    wizard.setPalette(onArtwork);
    for (int id : wizard.pageIds()) {
        QWizardPage* page = wizard.page(id);
        QPalette onPage = page->palette();
        const QPalette application = QApplication::palette(page);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            onPage.setColor(group, QPalette::Text, application.color(group, QPalette::Text));
        page->setPalette(onPage);
    }
}

// Return presses the default button, Continue (Done on the last page),
// wherever the focus is, as on a Mac; Space presses the button that has the
// focus. Qt here lets a push button of a dialog take Return while it has the
// focus: after "Find data files.." had found a folder, and hidden itself,
// Return pressed Go Back, and after "Choose..." it opened the chooser again.
void leaveReturnToTheDefaultButton(QWizard& wizard)
{
    for (QWizard::WizardButton which : {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton, QWizard::CancelButton})
        wizard.button(which); // made when first asked for
    for (QPushButton* button : wizard.findChildren<QPushButton*>())
        button->setAutoDefault(false);
}

} // namespace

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
    showTitlesLight(*this);
    leaveReturnToTheDefaultButton(*this);
    markFocus(this);
}

void TRNV_Installer::SetWindowTitle(std::string title)
{
    if (title.empty())
        setWindowTitle(tr(kEdition.windowTitle));
    else
        setWindowTitle(QString::fromStdString(title));
}
