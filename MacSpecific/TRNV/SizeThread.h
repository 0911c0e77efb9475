#pragma once
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QThread>

// Totals the data files under one folder in a thread of its own.
// The files found are kept in the thread object and handed to the wizard by
// the page that receives the result, so a scan never touches the wizard's
// list while another thread may read it.
class SizeThread : public QThread
{
    Q_OBJECT
public:
    SizeThread(QObject* parent, QString path);
    // Stops a scan still running (between two entries) and waits for it.
    ~SizeThread() override;

    // The byte total of the data files under path, appending each one to
    // list depth first. Checks between entries whether the calling thread
    // was asked to stop (QThread::requestInterruption); a scan stopped so
    // returns 0 at once and appends nothing.
    static quint64 dirSize(const QString& path, QList<QFileInfo>& list);

    // The data files of the finished scan, in the order found. Read it only
    // after the thread has finished.
    const QList<QFileInfo>& foundFiles() const { return found; }

signals:
    // Emitted once, as the last act of a scan that ran to its end; a scan
    // that was asked to stop reports nothing.
    void pathSize(QString path, quint64 totalSize);

protected:
    void run() override;

private:
    quint64 totalSize;
    QString scanPath;
    QList<QFileInfo> found;
};
