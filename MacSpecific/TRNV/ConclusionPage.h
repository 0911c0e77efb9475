#pragma once
// The last page: the install itself. One second after it is shown it prepares
// the destination folder (asking for administrator rights only when the folder
// cannot be made or used without them), moves or copies the data files in a
// CopyThread with a progress bar, records the folder in the edition's
// system-wide preference and shows the result. The folder is held open from
// its preparation on (PinnedFolder.h): the copy and the fix-up write into it,
// and when its name no longer leads there the install fails and nothing is
// recorded. A destination that is a link is refused. Finish is enabled once the
// result has been handled.
//
// From the start of the install on Back is disabled, so no second destination
// check or install can start under the running one, nor after it on the list
// of data files already moved or copied. Until the result is shown Cancel is
// disabled and Escape and closing the window do nothing: an install stopped
// half-way would leave the database split between two folders. A wizard
// closed all the same (the program is ended) stops the thread before its
// next file and waits for it; the preference is then not written.
#include "MacSpecific/TRNV/PinnedFolder.h"

#include <QString>
#include <QWizardPage>

class CopyThread;
class QProgressBar;
class ReportBox;

class ConclusionPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit ConclusionPage(QWidget* parent = nullptr);
    ~ConclusionPage() override;

    void setVisible(bool visible) override;
    bool isComplete() const override;
    int nextId() const override;

protected:
    // Refuses the wizard's close and Escape while the install runs.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void doCopy();
    void handleResult();
    void moveBar(int barValue);
    void resultSet(int errCode, QString errMsg);
    // The wizard has closed: a copy still running is stopped between files.
    void stopCopy();

private:
    // A preparation step failed: its text after the installer name, the result at once.
    void failPreparation(const char* failure);
    // False, with the failure set, when the install had succeeded so far but
    // the destination's name no longer leads to the pinned folder.
    bool destinationStillNamed();
    // The destination folder made group-writable after a successful install
    // into a folder prepared with rights (DestinationFolder.h).
    void fixupPrivileges();
    // The system-wide preference, written and read back; false when it does not hold destPath.
    bool writeSystemPreference();
    void writePerUserFlag();
    // Back disabled from the start of the install on, for good (see above).
    void lockBack();
    // Cancel, Escape and the window's close refused, or allowed again.
    void holdWindowOpen(bool hold);
    // A failure's text: the subtitle, or for a long one its first line there
    // and the text in the scrolling box.
    void showResultMessage(const QString& message);

    QString resultMessage;
    bool complete = false;
    bool privileged = false;
    int resultCode = 0;
    QString destPath;
    // destPath's folder as prepared or checked, held open until the next install.
    PinnedFolder destFolder;
    QProgressBar* progressBar;
    // A result text too long for the subtitle; hidden otherwise.
    ReportBox* details;
    CopyThread* copyThread = nullptr;
    // From the start of the preparation until the result has been handled.
    bool installing = false;
};
