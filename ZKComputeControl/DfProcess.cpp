#include "ZKComputeControl/DfProcess.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace {
const int kDfTimeoutMs = 50000;
}

CDfProcess::CDfProcess(QObject* parent)
    : QProcess(parent)
{
}

CDfProcess::~CDfProcess() = default;

void CDfProcess::Run(const QString& path)
{
    start(QStringLiteral("df"), QStringList{QStringLiteral("-k"), path}, QIODevice::ReadWrite);
}

qint64 CDfProcess::TotalAvailable()
{
    if (!waitForFinished(kDfTimeoutMs)) {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(-1);
        }
        return 0;
    }

    // The listing is parsed whatever df's exit status.
    return AvailableInListing(readAllStandardOutput());
}

qint64 CDfProcess::AvailableInListing(const QByteArray& listing)
{
    // A header line, then the file system's name, total, used and available,
    // in 1024-byte blocks.
    const QList<QByteArray> lines = listing.split('\n');
    if (lines.size() < 2)
        return 0;
    QByteArray line = lines.at(1);
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    const QStringList fields = QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 4)
        return 0;
    bool ok = false;
    const qint64 kilobytes = fields.at(3).toLongLong(&ok, 10);
    if (!ok)
        return 0;
    return kilobytes / 1024;
}
