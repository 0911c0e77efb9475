#include "MacSpecific/TRNV/CopyThread.h"

#include "MacSpecific/TRNV/DestinationNames.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/InstallResult.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
// device would take the data elsewhere. Removes such an entry first, so the
// copy makes a file of its own; a folder is left for cp to refuse. Moving
// needs none of this: mv replaces the entry itself. Returns an empty text,
// or one that says what could not be removed.
QString clearCopyTarget(const QString& source, const QString& target)
{
    const QByteArray path = QFile::encodeName(target);
    struct stat entry;
    if (lstat(path.constData(), &entry) != 0 || S_ISDIR(entry.st_mode))
        return QString(); // nothing there, or cp's own report follows
    struct stat original;
    if (stat(QFile::encodeName(source).constData(), &original) == 0 && original.st_dev == entry.st_dev
        && original.st_ino == entry.st_ino)
        return QString(); // the source itself: cp says so and leaves it
    if (unlink(path.constData()) == 0 || errno == ENOENT)
        return QString();
    return QStringLiteral("Could not replace %1: %2").arg(target, QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

CopyThread::CopyThread(QObject* parent, const QString& destDir)
    : QThread(parent)
    , destDir(destDir)
{
}

QString CopyThread::getPath() const
{
    return destDir;
}

void CopyThread::run()
{
    unpriviledgedCopy();
}

void CopyThread::unpriviledgedCopy()
{
    const QString destination = getPath() + "/";
    const QString tool = sCopyFiles ? QStringLiteral("/bin/mv") : QStringLiteral("/bin/cp");

    // Stands as the result when no file gets done.
    emit copyResult(kInstallFailed, QStringLiteral("The source database data files couldn't be found."));

    umask(022);
    const QList<QFileInfo> files = sResultList;

    const QString clashes = nameClashes(files, nameRulesOf(getPath()));
    if (!clashes.isEmpty()) {
        emit copyResult(kInstallFailed, clashes);
        return;
    }

    QProcess process;
    int done = 0;
    for (const QFileInfo& file : files) {
        if (isInterruptionRequested()) {
            emit copyResult(kInstallFailed, QStringLiteral("The install was stopped after %1 of %2 data files.")
                                         .arg(done)
                                         .arg(files.size()));
            return;
        }

        if (!sCopyFiles) {
            const QString refused = clearCopyTarget(file.absoluteFilePath(), destination + file.fileName());
            if (!refused.isEmpty()) {
                emit copyResult(kInstallFailed, refused);
                return;
            }
        }

        QStringList arguments;
        if (!sCopyFiles)
            arguments << QStringLiteral("-pf");
        arguments << file.absoluteFilePath() << destination;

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
                + QString::fromUtf8(report.constData(), nul < 0 ? report.size() : nul);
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
}
