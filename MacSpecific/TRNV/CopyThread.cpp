#include "MacSpecific/TRNV/CopyThread.h"

#include "MacSpecific/TRNV/DestinationNames.h"
#include "MacSpecific/TRNV/Edition.h"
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

// Copy mode only: cp -pf writes into whatever already stands in the
// destination under the file's name, so a symbolic link there would have it
// overwrite a file anywhere, a hard link another file's data, a pipe or a
// device would take the data elsewhere. Removes such an entry of the pinned
// folder first, so the copy makes a file of its own; a folder is left for cp
// to refuse. Moving needs none of this: mv replaces the entry itself. Returns
// an empty text, or one that says what could not be removed.
QString clearCopyTarget(const QString& source, int folder, const QString& name, const QString& shownAs)
{
    const QByteArray entryName = QFile::encodeName(name);
    struct stat entry;
    if (fstatat(folder, entryName.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(entry.st_mode))
        return QString(); // nothing there, or cp's own report follows
    struct stat original;
    if (stat(QFile::encodeName(source).constData(), &original) == 0 && original.st_dev == entry.st_dev
        && original.st_ino == entry.st_ino)
        return QString(); // the source itself: cp says so and leaves it
    if (unlinkat(folder, entryName.constData(), 0) == 0 || errno == ENOENT)
        return QString();
    return QStringLiteral("Could not replace %1: %2").arg(shownAs, QString::fromLocal8Bit(strerror(errno)));
}

// The tools name the target as "./<file>" (they run in the pinned folder); the
// user is shown the destination they chose instead. Only a quoted name is
// replaced: the tools quote every name they report.
QString withDestinationNamed(QString report, const QString& fileName, const QString& shownDestination)
{
    for (const QString& quote : {QStringLiteral("'"), QStringLiteral("\u2018"), QStringLiteral("\"")})
        report.replace(quote + QStringLiteral("./") + fileName, quote + shownDestination + fileName);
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

    if (!destination.isPinned()) {
        emit copyResult(kInstallFailed, QStringLiteral("The destination folder %1 could not be opened: %2")
                                     .arg(getPath(), QString::fromLocal8Bit(strerror(destination.error()))));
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
    QProcess process;
    process.setWorkingDirectory(destination.pathForChild());
    int done = 0;
    const auto replaced = [&] {
        return destinationReplacedText(destination)
            + QStringLiteral("\nThe install was stopped after %1 of %2 data files.").arg(done).arg(files.size());
    };
    for (const QFileInfo& file : files) {
        if (!destination.stillNamed()) {
            emit copyResult(kInstallFailed, replaced());
            return;
        }
        if (isInterruptionRequested()) {
            emit copyResult(kInstallFailed, QStringLiteral("The install was stopped after %1 of %2 data files.")
                                         .arg(done)
                                         .arg(files.size()));
            return;
        }

        if (!sCopyFiles) {
            const QString refused = clearCopyTarget(file.absoluteFilePath(), destination.descriptor(), file.fileName(),
                                                    shownDestination + file.fileName());
            if (!refused.isEmpty()) {
                emit copyResult(kInstallFailed, refused);
                return;
            }
        }

        QStringList arguments;
        if (!sCopyFiles)
            arguments << QStringLiteral("-pf");
        arguments << file.absoluteFilePath() << QStringLiteral(".");

        process.start(tool, arguments, QIODevice::ReadWrite);
        if (!process.waitForFinished(-1)) {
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
                                       file.fileName(), shownDestination);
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

        emit copyResult(0, QStringLiteral(""));
        ++done;
        emit copiedFile(done);
    }
    // The last file may have gone into a folder that no longer has the name.
    if (!files.isEmpty() && !destination.stillNamed())
        emit copyResult(kInstallFailed, replaced());
}
