#include "MacSpecific/TRNV/PickDestPage.h"

#include "MacSpecific/TRNV/DestinationSpace.h"
#include "MacSpecific/TRNV/DisplayText.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/MoveOrCopy.h"
#include "MacSpecific/TRNV/SourcePage.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QWizard>

#include <cstdlib>
#include <unistd.h>

namespace {

const char kStoredInText[] =
    "The database will be stored in\n\n%1\n\nClick \"Continue\" to install here, or \"Choose\" to select another location.";
const char kMoveText[] = "The files will be moved to the selected location.";
const char kNoDataFilesText[] =
    "No database data files were found in the source folder, so there is nothing to install.";

// The path wraps within the page however long its folder names, and a very
// long one shows its beginning and end, so the window stays on the screen.
QString storedInText(const QString& destination)
{
    return QString::fromLatin1(kStoredInText).arg(wrappable(elidedPath(destination)));
}

} // namespace

PickDestPage::PickDestPage(QWidget* parent)
    : QWizardPage(parent)
{
    chooseButton = new QPushButton(tr("Choose..."));
    connect(chooseButton, &QPushButton::clicked, this, &PickDestPage::chooseDestination);

    // The page owns the carrier of the field so that it goes with the page;
    // hidden explicitly, it stays hidden when the page is shown.
    pathEdit = new QLineEdit(this);
    registerField(QStringLiteral("path*"), pathEdit);
    pathEdit->hide();

    auto* layout = new QHBoxLayout;
    layout->addItem(new QSpacerItem(72, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    layout->addWidget(chooseButton);
    layout->addItem(new QSpacerItem(72, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    setLayout(layout);
}

void PickDestPage::setVisible(bool visible)
{
    QWizardPage::setVisible(visible);
    if (!visible)
        return;
    setTitle(tr("Select Database location"));
    pathEdit->setText(QString::fromUtf8(kEdition.defaultDestination));
    setSubTitle(storedInText(pathEdit->text()));
    chooseButton->show();
    chooseButton->setDefault(false);
}

void PickDestPage::initializePage()
{
}

void PickDestPage::chooseDestination()
{
    QString start;
    if (const char* home = std::getenv("HOME"))
        start = QString::fromUtf8(home);
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select Database destination"), start, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;

    // A sub-folder of the edition's name, numbered when the name is taken.
    const QString base = folder + QLatin1Char('/');
    const QString name = QString::fromUtf8(kEdition.folderName);
    QString candidate = base + name;
    for (qint64 n = 0; access(candidate.toUtf8().constData(), F_OK) == 0; ++n) {
        // One substitution pass, so that a "%" in the chosen folder's name stays as it is.
        candidate = QStringLiteral("%1%2_%3").arg(base, name, QString::number(n));
    }

    pathEdit->setText(candidate);
    setSubTitle(storedInText(candidate));
    if (wizard()) {
        if (auto* next = qobject_cast<QPushButton*>(wizard()->button(QWizard::NextButton)))
            next->setDefault(true);
    }
}

bool PickDestPage::validatePage()
{
    const auto* source = wizard() ? qobject_cast<SourcePage*>(wizard()->page(kSourcePageId)) : nullptr;
    const quint64 size = source ? source->dbSize : 0;
    const QString measured = measuredFolder(field(QStringLiteral("path")).toString());

    // Without a data file there is nothing to move or copy, and no volume to compare.
    if (sResultList.isEmpty()) {
        setSubTitle(QString::fromLatin1(kNoDataFilesText));
        return false;
    }

    if (moveDataFiles(measured, sResultList)) {
        sCopyFiles = true;
        setSubTitle(QString::fromLatin1(kMoveText));
        return true;
    }

    sCopyFiles = false;
    const QString refusal = freeSpaceRefusal(measured, size);
    if (refusal.isEmpty())
        return true;
    setSubTitle(refusal);
    return false;
}

int PickDestPage::nextId() const
{
    return kConclusionPageId;
}
