#include "MacSpecific/TRNV/EulaPage.h"

#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "ZKCore/GetPathName.h"

#include <QCheckBox>
#include <QLabel>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

EulaPage::EulaPage(QWidget* parent)
    : QWizardPage(parent)
{
    setTitle(tr(kEdition.windowTitle));

    auto* browser = new QTextBrowser;
    const std::string licence = GetInstallPath() + "/Contents/Resources/LicenseAgreement.html";
    browser->setSource(QUrl(QString::fromUtf8(licence.c_str()), QUrl::TolerantMode));

    auto* label = new QLabel(QString::fromUtf8(kEdition.eulaExplanation));
    label->setWordWrap(true);

    acceptCheckBox = new QCheckBox(QStringLiteral("I accept the terms in the License Agreement"));
    acceptCheckBox->setCheckState(Qt::Unchecked);
    acceptCheckBox->setChecked(false);
    connect(acceptCheckBox, &QCheckBox::clicked, this, &EulaPage::OnLicenseAccepted);

    auto* layout = new QVBoxLayout;
    layout->addWidget(browser);
    layout->addWidget(label);
    layout->addWidget(acceptCheckBox);
    setLayout(layout);
}

bool EulaPage::isComplete() const
{
    return acceptCheckBox->isChecked();
}

int EulaPage::nextId() const
{
    return kSourcePageId;
}

void EulaPage::OnLicenseAccepted(bool)
{
    emit completeChanged();
}
