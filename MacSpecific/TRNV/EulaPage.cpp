#include "MacSpecific/TRNV/EulaPage.h"

#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/FileNames.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "ZKCore/GetPathName.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole file at path, named by its bytes; empty when it cannot be read.
QByteArray fileBytes(const std::string& path)
{
    QByteArray data;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    QFile file;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        data = file.readAll();
    else
        close(fd);
    return data;
}

} // namespace

EulaPage::EulaPage(QWidget* parent)
    : QWizardPage(parent)
{
    setTitle(tr(kEdition.windowTitle));

    auto* browser = new QTextBrowser;
    const std::string licence = GetInstallPath() + "/Contents/Resources/LicenseAgreement.html";
    if (carriedByQt(licence.c_str())) {
        // A file path, not a URL: a bundle folder named "Installer #2" or "a?b"
        // would otherwise lose the rest of the path as a fragment or a query.
        browser->setSource(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(licence))));
    } else {
        // A bundle kept in a folder whose name is not UTF-8: a Qt path would
        // name another file, perhaps a look-alike bundle's licence.
        browser->setHtml(QString::fromUtf8(fileBytes(licence)));
    }

    auto* label = new QLabel(QString::fromUtf8(kEdition.eulaExplanation));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);

    acceptCheckBox = new QCheckBox(QStringLiteral("I accept the terms in the License Agreement"));
    acceptCheckBox->setCheckState(Qt::Unchecked);
    acceptCheckBox->setChecked(false);
    connect(acceptCheckBox, &QCheckBox::clicked, this, &EulaPage::OnLicenseAccepted);

    // The licence scrolls, so it takes the room the window has and asks for
    // none (Qt would ask 192 pixels for it): the window is then as tall as
    // the artwork in every edition, whatever the length of the explanation
    // below, which wraps to more lines in the narrower page Qt sizes the
    // window for. It keeps room for a few lines.
    browser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    browser->setMinimumHeight(6 * browser->fontMetrics().lineSpacing());
    auto* layout = new QVBoxLayout;
    layout->addWidget(browser, 1);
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
