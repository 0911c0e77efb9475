#include "MacSpecific/TRNV/SourcePage.h"

#include "MacSpecific/TRNV/DisplayText.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/FileNames.h"
#include "MacSpecific/TRNV/ReportBox.h"
#include "MacSpecific/TRNV/SizeThread.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"
#include "ZKCore/GetPathName.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWizard>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Shown from the start of a scan until its result replaces it, for the
// default folder as for a chosen one: a large database on a slow disk takes
// minutes, and an empty page with Continue disabled would say nothing.
const char kScanningText[] = "Scanning...";

// Decimal gigabytes, two decimals, a point and no grouping whatever the locale.
QString gbAmount(quint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1000000000.0, 'f', 2);
}

// The report of a scan that could not read all of its folder: a heading, a
// few entries, each shortened, with the count of the others, and what to do.
struct UnreadableReport {
    QString heading;
    QString entries;
    QString instruction;
};

UnreadableReport unreadableReport(const QString& folder, const QStringList& unreadable)
{
    const int shown = 5;
    UnreadableReport report;
    const int links = int(std::count_if(unreadable.begin(), unreadable.end(), SizeThread::isLinkEntry));
    const char* what = links == 0                  ? "could not be read"
                       : links == unreadable.size() ? "are links, which are not followed"
                                                    : "could not be read or are links, which are not followed";
    report.heading = QStringLiteral("Parts of \"%1\" %2, so not every data file would be installed:")
                         .arg(wrappable(folder), QLatin1String(what));
    QStringList lines;
    for (int i = 0; i < unreadable.size() && i < shown; ++i)
        lines << elidedPath(unreadable[i], 120);
    if (unreadable.size() > shown)
        lines << QStringLiteral("(and %1 more)").arg(unreadable.size() - shown);
    report.entries = lines.join(QLatin1Char('\n'));
    report.instruction = QStringLiteral("Please press \"Find data files\" to locate another \"%1\" database source files folder.")
                             .arg(QString::fromUtf8(kEdition.folderName));
    return report;
}

} // namespace

SourcePage::SourcePage(QWidget* parent)
    : QWizardPage(parent)
{
    setTitle(tr(kEdition.windowTitle));

    findButton = new QPushButton(tr("Find data files.."));
    connect(findButton, &QPushButton::clicked, this, &SourcePage::chooseSource);

    infoLabel = new QLabel(QString());
    infoLabel->setWordWrap(true);
    // It shows the name of a folder the user chose, as it is.
    infoLabel->setTextFormat(Qt::PlainText);

    // What a scan could not read scrolls in a box between the page's text,
    // which heads it, and the instruction above the button.
    unreadableBox = new ReportBox;
    instructionLabel = new QLabel;
    instructionLabel->setWordWrap(true);
    instructionLabel->setTextFormat(Qt::PlainText);
    instructionLabel->hide();

    dbSize = 0;
    sizeThread = nullptr;
    sourceMissing = false;

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addItem(new QSpacerItem(72, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    buttonRow->addWidget(findButton);
    buttonRow->addItem(new QSpacerItem(72, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    auto* layout = new QVBoxLayout;
    layout->addWidget(infoLabel);
    layout->addWidget(unreadableBox);
    layout->addWidget(instructionLabel);
    layout->addLayout(buttonRow);
    setLayout(layout);

    findButton->hide();

    // Only existence counts: anything of that name is taken as the folder.
    std::string candidate = GetInstallPath() + kEdition.sourceBesideBundle;
    if (access(candidate.c_str(), F_OK) != 0) {
        candidate = kEdition.sourceOnUsbDisk;
        if (access(candidate.c_str(), F_OK) != 0) {
            refuseDefaultFolder(QString::fromUtf8(kEdition.noSourceFolderText));
            return;
        }
    }
    // The scan and the copy name the folder by a Qt file name. A path with
    // bytes that are not UTF-8 (a bundle kept in such a folder) would come
    // back as another folder's, perhaps a look-alike's: the user chooses.
    if (!carriedByQt(candidate.c_str())) {
        refuseDefaultFolder(QStringLiteral("The %1 database source folder \"%2\" cannot be used: its path is not in UTF-8.\n"
                                           "Please press \"Find data files\" to locate the \"%1\" database source files folder.")
                                .arg(QString::fromUtf8(kEdition.folderName), wrappable(readablePath(QByteArray::fromStdString(candidate)))));
        return;
    }
    startScan(QFile::decodeName(QByteArray::fromStdString(candidate)), &SourcePage::updateDBSize);
    infoLabel->setText(QString::fromLatin1(kScanningText));
}

void SourcePage::refuseDefaultFolder(const QString& text)
{
    infoLabel->setText(text);
    sourceMissing = true;
    findButton->show();
}

SourcePage::~SourcePage()
{
    // The thread object is a child of this page; stop its scan before the
    // page's own members go away.
    delete sizeThread;
}

bool SourcePage::isComplete() const
{
    return !sourceMissing && !sizeThread;
}

int SourcePage::nextId() const
{
    return kPickDestPageId;
}

bool SourcePage::isScanning() const
{
    return sizeThread != nullptr;
}

void SourcePage::startScan(const QString& folder, void (SourcePage::*resultSlot)(QString, quint64))
{
    // One scan at a time: the button that starts one is off until it reports.
    findButton->setEnabled(false);
    sizeThread = new SizeThread(this, folder);
    connect(sizeThread, &SizeThread::pathSize, this, resultSlot);
    if (!sizeThread->isRunning())
        sizeThread->start(QThread::InheritPriority);
}

void SourcePage::disposeOfScan()
{
    // The result is the thread's last act; wait until it has left run()
    // before taking its files and deleting it.
    sizeThread->wait();
    sResultList = sizeThread->foundFiles();
    sResultIdentities = sizeThread->foundIdentities();
    delete sizeThread;
    sizeThread = nullptr;
    findButton->setEnabled(true);
}

bool SourcePage::refusePartialScan(const QString& path)
{
    sizeThread->wait();
    const QStringList unreadable = sizeThread->unreadable();
    if (unreadable.isEmpty())
        return false;
    showUnreadable(QFileInfo(path).fileName(), unreadable);
    dbSize = 0;
    sourceMissing = true;
    findButton->show();
    disposeOfScan();
    sResultList.clear();
    sResultIdentities.clear();
    emit completeChanged();
    return true;
}

void SourcePage::updateDBSize(QString path, quint64 finishedSize)
{
    if (refusePartialScan(path))
        return;
    // A default folder without data files (the files on another disk, say)
    // leaves nothing to install: the user finds them, as for a chosen
    // folder. Counted, not weighed: a few bytes show as 0.00 GB and are a
    // database all the same.
    if (sizeThread->foundFiles().isEmpty()) {
        refuseDefaultFolder(QString::fromUtf8(kEdition.noDataFilesText).arg(wrappable(QFileInfo(path).fileName())));
        dbSize = 0;
        disposeOfScan();
        emit completeChanged();
        return;
    }
    infoLabel->setText(QString::fromUtf8(kEdition.sizeTextDefault).arg(gbAmount(finishedSize)));
    dbSize = finishedSize;
    setButtonText(QWizard::NextButton, QStringLiteral("Continue"));
    disposeOfScan();
    emit completeChanged();
}

void SourcePage::customDBSourceLocation(QString path, quint64 finishedSize)
{
    if (refusePartialScan(path))
        return;
    const QString name = wrappable(QFileInfo(path).fileName());
    QString text;
    // Counted, not weighed, as for the default folder.
    if (!sizeThread->foundFiles().isEmpty()) {
        text = QString::fromUtf8(kEdition.sizeTextChosen).arg(name, gbAmount(finishedSize));
        sourceMissing = false;
        findButton->hide();
        findButton->setDefault(false);
        setButtonText(QWizard::NextButton, QStringLiteral("Continue"));
    } else {
        text = QString::fromUtf8(kEdition.noDataFilesText).arg(name);
    }
    infoLabel->setText(text);
    dbSize = finishedSize;
    disposeOfScan();
    emit completeChanged();
}

void SourcePage::chooseSource()
{
    if (sizeThread)
        return;
    QString start;
    if (const char* home = getenv("HOME"))
        start = QString::fromUtf8(home);
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select Database directory"), start, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    startScan(folder, &SourcePage::customDBSourceLocation);
    hideUnreadable();
    infoLabel->setText(QString::fromLatin1(kScanningText));
}

void SourcePage::showUnreadable(const QString& folder, const QStringList& unreadable)
{
    const UnreadableReport report = unreadableReport(folder, unreadable);
    infoLabel->setText(report.heading);
    unreadableBox->setReport(report.entries);
    instructionLabel->setText(report.instruction);
    instructionLabel->show();
}

void SourcePage::hideUnreadable()
{
    unreadableBox->setReport(QString());
    instructionLabel->hide();
}
