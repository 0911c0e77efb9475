#pragma once
#include "MacSpecific/TRNV/FileIdentity.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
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
    // What the walk could not take is appended to unreadable, one line per
    // entry naming it and why, sorted: a folder it could not list (no
    // permission, a path over the system's limit, an I/O error), an entry
    // it could not examine, and a folder or data file whose name has bytes
    // that are not UTF-8 (such a name cannot pass through a Qt file name
    // unchanged, so a tool given it would act on another file). So is a
    // symbolic link named as a data file or leading to a folder: links are
    // not followed, so what it leads to is not in list. Then list lacks
    // files of the folder: it must not be installed from.
    // The folders a volume keeps at its root for itself ("lost+found",
    // ".Trashes", ".Spotlight-V100" and the like) are left out, readable or
    // not: they never hold a database.
    // identities, when given, gets each data file's identity as the walk
    // found it, in the order of list.
    static quint64 dirSize(const QString& path, QList<QFileInfo>& list, QStringList* unreadable = nullptr,
                           QList<FileIdentity>* identities = nullptr);

    // The reasons given for a link in unreadable, and whether an entry of it
    // is a link's (the others could not be read).
    static const char kLinkedFileReason[];
    static const char kLinkedFolderReason[];
    static bool isLinkEntry(const QString& entry);

    // The data files of the finished scan, in the order found. Read it only
    // after the thread has finished.
    const QList<QFileInfo>& foundFiles() const { return found; }
    // The identity of each of foundFiles(), in the same order.
    const QList<FileIdentity>& foundIdentities() const { return foundIds; }
    // What the finished scan could not take (see dirSize); empty when the
    // files found are all the folder's data files.
    const QStringList& unreadable() const { return unreadableEntries; }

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
    QList<FileIdentity> foundIds;
    QStringList unreadableEntries;
};
