#pragma once
#include <QProcess>
#include <QString>

// The free space of the volume that holds a path, as the system's df tool
// reports it. One object serves one query: Run, then at once TotalAvailable.
class CDfProcess : public QProcess
{
    Q_OBJECT
public:
    // How the last query ended, for a caller that must tell a full volume
    // from a volume that could not be measured.
    enum class Outcome {
        NotAsked,   // TotalAvailable has not run
        Measured,   // df printed a listing with the available space
        Unreadable, // df did not start, or printed no usable listing
        NoAnswer,   // df did not end within the time limit
    };

    explicit CDfProcess(QObject* parent = nullptr);
    // A df that still runs is killed; one that cannot be ended (stuck on a
    // file system that does not answer) is left behind rather than waited for.
    ~CDfProcess() override;

    // Starts "df -k path" (df found on PATH) and returns without waiting.
    void Run(const QString& path);
    // Waits for df, at most the time limit (50 seconds), and returns the
    // available space in MiB. 0 on every failure: df missing or not started,
    // still running (it is killed), or a listing without a usable line.
    // A df that even the kill does not end within a few seconds is given up.
    qint64 TotalAvailable();
    Outcome LastOutcome() const { return outcome; }

    // The available space in MiB read from a listing of "df -k": on its
    // second line, the field before the capacity column ("NN%"), so that
    // blanks in the file system's name or in the mount point do not move it;
    // without such a column, the fourth field. 0 for a listing without a
    // usable second line; *ok tells which.
    static qint64 AvailableInListing(const QByteArray& listing, bool* ok = nullptr);

    // The time TotalAvailable waits for df before it kills it. Tests shorten
    // it; 50,000 ms unless set.
    static void SetTimeLimit(int milliseconds);

private:
    // Kills a df that still runs and waits a bounded time for it to end.
    // False when it has not ended: the process is then abandoned.
    bool endProcess();

    Outcome outcome = Outcome::NotAsked;
};
