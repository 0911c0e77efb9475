#pragma once
#include <QString>
#include <QStringList>
#include <QWizardPage>

class QLabel;
class QPushButton;
class ReportBox;
class SizeThread;

// Finds the folder of the database's data files, has it scanned in the
// background and shows the space the data will take.
//
// Readers of dbSize and sResultList: both belong to the last scan reported.
// While a scan runs (isScanning()) the page is not complete, so the wizard
// cannot move on past it; when the scan reports, the page replaces
// sResultList with the files of that scan (never adding to an earlier
// scan's files), sets dbSize and then emits completeChanged(). A scan that
// could not read all of its folder leaves no files and an incomplete page;
// so does a folder without data files, the default one included.
class SourcePage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SourcePage(QWidget* parent = nullptr);
    // Stops a scan still running and waits for its thread.
    ~SourcePage() override;

    // A source folder is known and no scan is still to report.
    bool isComplete() const override;
    int nextId() const override;

    // True from the start of a scan until its result has been shown.
    bool isScanning() const;

    // Byte total of the data files of the last scan reported; 0 before.
    quint64 dbSize;

private slots:
    void updateDBSize(QString path, quint64 finishedSize);
    void customDBSourceLocation(QString path, quint64 finishedSize);
    void chooseSource();

private:
    // No default folder to install from: the text says why, and the user chooses one.
    void refuseDefaultFolder(const QString& text);
    void startScan(const QString& folder, void (SourcePage::*resultSlot)(QString, quint64));
    void disposeOfScan();
    // A scan that could not read all of its folder: shows what it missed,
    // drops its files and leaves the page incomplete until another folder
    // is chosen. False when the scan read everything.
    bool refusePartialScan(const QString& path);
    // The report of such a scan: its heading in the page's text, what was
    // missed in a box in which it scrolls, and below it what to do, so that
    // the instruction and the button stay in view however long the report.
    void showUnreadable(const QString& folder, const QStringList& unreadable);
    void hideUnreadable();

    QLabel* infoLabel;
    QPushButton* findButton;
    SizeThread* sizeThread;
    bool sourceMissing;
    // The report of a scan that could not read all of its folder; hidden otherwise.
    ReportBox* unreadableBox;
    QLabel* instructionLabel;
};
