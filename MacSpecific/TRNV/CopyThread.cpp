#include "MacSpecific/TRNV/CopyThread.h"

#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/TRNV_Installer.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <sys/stat.h>

namespace {

const int kFailed = -100;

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

// Two names with the same key end up as one file in the destination folder.
// Mac volumes are usually case-insensitive and ignore the Unicode
// normalization form, so "Index.mrin" and "index.mrin" are one file there.
QString destinationKey(const QString& fileName)
{
    return fileName.normalized(QString::NormalizationForm_D).toCaseFolded();
}

// Every data file goes straight into the destination folder under its own
// name, so files of the same name from different sub-folders would replace
// each other; when moving, the replaced one would be lost for good.
// Returns a text naming each such group of files, or an empty text.
QString nameClashes(const QList<QFileInfo>& files)
{
    QHash<QString, QStringList> byKey;
    QStringList keys; // in the order first seen, so the text follows the list
    for (const QFileInfo& file : files) {
        const QString key = destinationKey(file.fileName());
        QStringList& group = byKey[key];
        if (group.isEmpty())
            keys.append(key);
        group.append(file.absoluteFilePath());
    }
    QString clashing;
    for (const QString& key : keys) {
        const QStringList& group = byKey[key];
        if (group.size() > 1)
            clashing += "\n\n" + group.join('\n');
    }
    if (clashing.isEmpty())
        return QString();
    return QStringLiteral("These data files have the same name and would replace each other "
                          "in the destination folder; no file was moved or copied:")
        + clashing;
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
    emit copyResult(kFailed, QStringLiteral("The source database data files couldn't be found."));

    umask(022);
    const QList<QFileInfo> files = sResultList;

    const QString clashes = nameClashes(files);
    if (!clashes.isEmpty()) {
        emit copyResult(kFailed, clashes);
        return;
    }

    QProcess process;
    int done = 0;
    for (const QFileInfo& file : files) {
        if (isInterruptionRequested()) {
            emit copyResult(kFailed, QStringLiteral("The install was stopped after %1 of %2 data files.")
                                         .arg(done)
                                         .arg(files.size()));
            return;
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
            emit copyResult(kFailed, text);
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
            emit copyResult(kFailed, text);
            return;
        }
        // A tool can fail without a word: killed, or an exit status alone.
        if (process.exitStatus() == QProcess::CrashExit) {
            emit copyResult(kFailed, tool + ":" + processErrorText(QProcess::Crashed));
            return;
        }
        if (process.exitCode() != 0) {
            emit copyResult(kFailed, QStringLiteral("%1: failed with exit status %2.").arg(tool).arg(process.exitCode()));
            return;
        }

        emit copyResult(0, QStringLiteral(""));
        ++done;
        emit copiedFile(done);
    }
}
