#pragma once
#include <QProcess>
#include <QString>

// The free space of the volume that holds a path, as the system's df tool
// reports it. One object serves one query: Run, then at once TotalAvailable.
class CDfProcess : public QProcess
{
    Q_OBJECT
public:
    explicit CDfProcess(QObject* parent = nullptr);
    ~CDfProcess() override;

    // Starts "df -k path" (df found on PATH) and returns without waiting.
    void Run(const QString& path);
    // Waits for df, at most 50 seconds, and returns the available space in
    // MiB. 0 on every failure: df missing or not started, still running
    // (it is killed), or a listing without a usable second line.
    qint64 TotalAvailable();

    // The available space in MiB read from a listing of "df -k": the fourth
    // field of its second line. 0 for a listing without a usable second line.
    static qint64 AvailableInListing(const QByteArray& listing);
};
