#pragma once
// The worker thread that puts the database in place: it moves or copies every
// data file of the source scan (sResultList) straight into one destination
// folder, one "/bin/mv" or "/bin/cp" run per file, with the user's own
// rights. sCopyFiles decides: true moves, false copies.
// The run works in the destination folder it is given pinned (PinnedFolder.h):
// each tool writes into that very folder, whatever its name leads to by then,
// and when the name no longer leads there (before a file, or after the last)
// the run stops with a failure.
// Before the first file the run asks the destination folder how it compares
// names and refuses, touching nothing, when two data files would land on one
// name there.
// Each file moved or copied is the regular file the scan found
// (sResultIdentities), never what a link leads to: a data file replaced since
// the scan (by a link, a pipe, a device or another file) stops the run with a
// failure that says so, and nothing is opened that could block. A copy reads
// the file through a descriptor the thread opened and checked, and makes a new
// file in the destination (whatever stood under the name, a link or a pipe
// among them, is removed, and one put back meanwhile is a failure): it never
// writes through an existing entry. A move renames the entry in the very
// folder the scan found it in (held open, whatever its name leads to by then),
// and the entry that arrived is checked against the scan.
//
// Use (from the GUI thread):
//   auto* t = new CopyThread(page, folder.duplicate()); // the page owns the thread
//   connect(t, &QThread::finished, ...);            // the end: after the last result
//   connect(t, &CopyThread::copiedFile, ...);       // progress
//   connect(t, &CopyThread::copyResult, ...);       // keep the last result
//   t->start();
//
// Results, in order of emission (queued receivers see them in this order):
//   copyResult(-100, "The source database data files couldn't be found.") once, first;
//   for each file done: copyResult(0, "") and then copiedFile(number done so far);
//   at a failure: one copyResult(-100, text describing it), and nothing more;
//   then QThread's finished(). The last copyResult is the outcome of the run:
//   code 0 means every data file is in place.
//
// Stopping: requestInterruption() (QThread's own; after start(), which clears
// it) asks the thread to stop before its next file; the file being moved or
// copied is finished first.
// Files done stay done, the others are not touched, and the run ends with a
// -100 result that says how many files were done. Call wait() afterwards
// before the thread object goes away (for instance when the wizard closes).
//
// sResultList, sResultIdentities and sCopyFiles must not change while the
// thread runs; the thread takes its own copy of the lists when it starts.
// The run sets the process's file-creation mask to 022 and leaves it so.
#include "MacSpecific/TRNV/PinnedFolder.h"

#include <QString>
#include <QThread>

class CopyThread : public QThread
{
    Q_OBJECT
public:
    // destination: the folder, pinned under its name without a trailing "/".
    // Starts nothing.
    CopyThread(QObject* parent, PinnedFolder destination);

    // The destination folder's name given at construction.
    QString getPath() const;

signals:
    // The number of data files done so far in this run: 1 after the first file.
    void copiedFile(int index);
    // The result of the latest step: 0 with an empty text when a file is done,
    // -100 with a text for the user when the run has not (or not yet) succeeded.
    void copyResult(int errCode, QString errMsg);

protected:
    void run() override;

private:
    void unpriviledgedCopy();

    const PinnedFolder destination;
};
