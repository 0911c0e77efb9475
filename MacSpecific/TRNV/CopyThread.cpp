#include "MacSpecific/TRNV/CopyThread.h"

#include "MacSpecific/TRNV/DestinationNames.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/FileIdentity.h"
#include "MacSpecific/TRNV/InstallResult.h"
#include "MacSpecific/TRNV/PinnedFolder.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What went wrong when the tool did not finish normally, after "<tool>:".
QString processErrorText(QProcess::ProcessError error)
{
    switch (error) {
    case QProcess::FailedToStart:
        return QStringLiteral(" failed to start.");
    case QProcess::Crashed:
        return QStringLiteral(" crashed.");
    case QProcess::Timedout:
        return QStringLiteral(" no response.");
    case QProcess::ReadError:
        return QStringLiteral(" read error.");
    case QProcess::WriteError:
        return QStringLiteral(" write error.");
    default:
        return QStringLiteral(" unknown error.");
    }
}

// The tool is given what the thread opened and checked as its standard
// input: the copy tool reads the data file through it, the move tool renames
// the data file in the folder it holds ("/proc/self/fd/0/<file>"). Its
// reports name the file or the folder this way.
const char kCopySource[] = "/proc/self/fd/0";

// A tool run whose standard input is a descriptor of this process.
class ToolProcess : public QProcess
{
public:
    int input = -1;

protected:
    // Between fork and exec: only calls safe there.
    // input is above the standard descriptors (see openScanned), which
    // QProcess has set up by then.
    void setupChildProcess() override
    {
        if (input >= 0)
            dup2(input, STDIN_FILENO);
    }
};

// What stands under a data file's name when it is not the file the scan
// counted.
QString entryKind(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    return QStringLiteral("another file");
}

QString notScannedText(const QString& path, mode_t mode)
{
    return QStringLiteral("The data file %1 is no longer the file the source scan found: %2 stands under its name now.")
        .arg(path, entryKind(mode));
}

// Opens the data file the scan counted under path, as a path descriptor: a
// link is not followed, and a pipe or a device is not opened (so nothing can
// block). It must be the very regular file the scan found. With folderOnly,
// the descriptor is of the folder that holds that file, for a move: the
// file is renamed in that very folder, whatever its name leads to by then.
// Returns the descriptor, or -1 with failure set.
int openScanned(const QString& path, const FileIdentity& scanned, bool folderOnly, QString* failure)
{
    const QFileInfo file(path);
    int fd = folderOnly ? open(QFile::encodeName(file.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                        : open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        // A standard descriptor this process lacked: the child's own would replace it.
        const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = above;
    }
    if (fd < 0) {
        *failure = QStringLiteral("The data file %1 could not be opened: %2")
                       .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    struct stat now;
    if ((folderOnly ? fstatat(fd, QFile::encodeName(file.fileName()).constData(), &now, AT_SYMLINK_NOFOLLOW)
                    : fstat(fd, &now))
        != 0) {
        // For a move the file itself is first looked up here.
        *failure = (folderOnly ? QStringLiteral("The data file %1 could not be opened: %2")
                               : QStringLiteral("The data file %1 could not be examined: %2"))
                       .arg(path, QString::fromLocal8Bit(strerror(errno)));
        close(fd);
        return -1;
    }
    if (!S_ISREG(now.st_mode) || identityOf(now) != scanned) {
        *failure = notScannedText(path, now.st_mode);
        close(fd);
        return -1;
    }
    return fd;
}

// After a move: the entry the tool left under the file's name in the
// destination must be the file the scan found. The move tool renames a link,
// a pipe or another file put in the data file's place in the meantime as it
// is; only when it had to copy across volumes (a new file, then) can the file
// be told by its kind alone. Returns an empty text, or the failure.
QString checkMoved(int folder, const QString& name, const FileIdentity& scanned, const QString& source,
                   const QString& shownAs)
{
    struct stat moved;
    if (fstatat(folder, QFile::encodeName(name).constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0)
        return QStringLiteral("The data file %1 is not in the destination after the move: %2")
            .arg(shownAs, QString::fromLocal8Bit(strerror(errno)));
    if (S_ISREG(moved.st_mode)
        && (identityOf(moved) == scanned || quint64(moved.st_dev) != scanned.device))
        return QString();
    return QStringLiteral("The data file %1 was replaced while it was moved: %2 was moved to %3 in its place and left there.")
        .arg(source, entryKind(moved.st_mode), shownAs);
}

// Whether report[at] can open a quoted name: a quotation mark the tools put
// around names in one locale or another.
bool isOpeningQuote(QChar c)
{
    return QStringLiteral("'\"\u2018\u201c\u201e\u00ab\u2039\u300c").contains(c);
}

// Whether position at of report starts a name of the tool's report: the
// start of the report or of a word, after an opening quotation mark or not.
// Within a quoted name a mark follows a mark or a backslash, never a blank.
int nameStart(const QString& report, int at)
{
    if (at > 0 && isOpeningQuote(report[at - 1]))
        --at;
    return at == 0 || report[at - 1].isSpace() ? at : -1;
}

// The tools are given the target as "./<file>" (they run in the pinned
// folder) and the source through kCopySource (the data file, or for the move
// tool the folder holding it); the user is shown the destination they chose
// and the data file's own path, or its folder's, instead. A tool quotes names in
// the style of its locale (in the C locale, shell quoting: './it'\''s.x');
// whatever the style, a name of its report that begins with "./" is the
// target, and only the "." is replaced, the rest being the tool's own
// rendering of the file's name.
QString withDestinationNamed(QString report, const QString& destination, const QString& source)
{
    const QString copySource = QString::fromLatin1(kCopySource);
    for (int at = report.indexOf(copySource); at >= 0; at = report.indexOf(copySource, at)) {
        const int end = at + copySource.size();
        if (nameStart(report, at) >= 0 && (end == report.size() || !report[end].isLetterOrNumber())) {
            report.replace(at, copySource.size(), source);
            at += source.size();
        } else {
            at = end;
        }
    }
    for (int at = report.indexOf(QStringLiteral("./")); at >= 0; at = report.indexOf(QStringLiteral("./"), at + 1)) {
        if (nameStart(report, at) >= 0) {
            report.replace(at, 1, destination);
            at += destination.size();
        }
    }
    return report;
}

} // namespace

CopyThread::CopyThread(QObject* parent, PinnedFolder destination)
    : QThread(parent)
    , destination(std::move(destination))
{
}

QString CopyThread::getPath() const
{
    return destination.path();
}

void CopyThread::run()
{
    unpriviledgedCopy();
}

void CopyThread::unpriviledgedCopy()
{
    const QString shownDestination = getPath() + "/";
    const QString tool = sCopyFiles ? QStringLiteral("/bin/mv") : QStringLiteral("/bin/cp");

    // Stands as the result when no file gets done.
    emit copyResult(kInstallFailed, QStringLiteral("The source database data files couldn't be found."));

    umask(022);
    const QList<QFileInfo> files = sResultList;
    const QList<FileIdentity> identities = sResultIdentities;

    if (!destination.isPinned()) {
        emit copyResult(kInstallFailed, QStringLiteral("The destination folder %1 could not be opened: %2")
                                     .arg(getPath(), QString::fromLocal8Bit(strerror(destination.error()))));
        return;
    }
    if (identities.size() != files.size()) {
        emit copyResult(kInstallFailed, QStringLiteral("The data files to install are not those of the source scan."));
        return;
    }

    const QString clashes = nameClashes(files, nameRulesOf(destination.pathForChild()));
    if (!clashes.isEmpty()) {
        emit copyResult(kInstallFailed, clashes);
        return;
    }

    // Each tool starts in the pinned folder and writes into ".": the folder
    // itself, even when its name is given to another folder or a link while
    // the tool runs.
    ToolProcess process;
    process.setWorkingDirectory(destination.pathForChild());
    int done = 0;
    const auto stopped = [&] {
        return QStringLiteral("The install was stopped after %1 of %2 data files.").arg(done).arg(files.size());
    };
    const auto replaced = [&] { return destinationReplacedText(destination) + "\n" + stopped(); };
    for (int i = 0; i < files.size(); ++i) {
        const QFileInfo& file = files[i];
        const QString source = file.absoluteFilePath();
        const QString target = QStringLiteral("./") + file.fileName();
        if (!destination.stillNamed()) {
            emit copyResult(kInstallFailed, replaced());
            return;
        }
        if (isInterruptionRequested()) {
            emit copyResult(kInstallFailed, stopped());
            return;
        }

        // The data file the scan found, held from here on: the copy tool
        // reads it through this descriptor; the move tool renames it in the
        // folder held, by name, so what it moved is checked afterwards.
        QString failure;
        const int sourceFd = openScanned(source, identities[i], sCopyFiles, &failure);
        if (sourceFd < 0) {
            emit copyResult(kInstallFailed, failure + "\n" + stopped());
            return;
        }
        process.input = sourceFd;
        QStringList arguments;
        if (sCopyFiles) {
            arguments << QString::fromLatin1(kCopySource) + "/" + file.fileName() << QStringLiteral(".");
        } else {
            // A new file under the name, made with O_CREAT|O_EXCL after
            // whatever stood there (a link, a pipe, a file of an earlier
            // install) was removed: never written through an existing entry;
            // an entry put back in between makes the copy fail. -T: a folder
            // under the name is refused, not copied into.
            arguments << QStringLiteral("-p") << QStringLiteral("--remove-destination") << QStringLiteral("-T")
                      << QString::fromLatin1(kCopySource) << target;
        }

        process.start(tool, arguments, QIODevice::ReadWrite);
        const bool finished = process.waitForFinished(-1);
        close(sourceFd);
        if (!finished) {
            const QString text = tool + ":" + processErrorText(process.error());
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(-1);
            }
            emit copyResult(kInstallFailed, text);
            return;
        }

        const QByteArray report = process.readAllStandardError();
        if (!report.isEmpty()) {
            // The tool's own words, up to a NUL byte should it write one.
            const int nul = report.indexOf('\0');
            const QString text = QStringLiteral("Error message is:\n")
                + withDestinationNamed(QString::fromUtf8(report.constData(), nul < 0 ? report.size() : nul),
                                       getPath(), sCopyFiles ? file.absolutePath() : source);
            fprintf(stderr, kEdition.copyLogPrefix, report.constData());
            fflush(stderr);
            emit copyResult(kInstallFailed, text);
            return;
        }
        // A tool can fail without a word: killed, or an exit status alone.
        if (process.exitStatus() == QProcess::CrashExit) {
            emit copyResult(kInstallFailed, tool + ":" + processErrorText(QProcess::Crashed));
            return;
        }
        if (process.exitCode() != 0) {
            emit copyResult(kInstallFailed, QStringLiteral("%1: failed with exit status %2.").arg(tool).arg(process.exitCode()));
            return;
        }
        if (sCopyFiles) {
            const QString moved = checkMoved(destination.descriptor(), file.fileName(), identities[i], source,
                                             shownDestination + file.fileName());
            if (!moved.isEmpty()) {
                emit copyResult(kInstallFailed, moved + "\n" + stopped());
                return;
            }
        }

        emit copyResult(0, QStringLiteral(""));
        ++done;
        emit copiedFile(done);
    }
    // The last file may have gone into a folder that no longer has the name.
    if (!files.isEmpty() && !destination.stillNamed())
        emit copyResult(kInstallFailed, replaced());
}
