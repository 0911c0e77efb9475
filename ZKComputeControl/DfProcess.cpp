#include "ZKComputeControl/DfProcess.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <atomic>

namespace {

const int kDfTimeoutMs = 50000;
// A killed df ends at once, unless it is stuck in the kernel on a file system
// that does not answer (a hung network or FUSE mount): no signal ends it then.
const int kAfterKillMs = 3000;

std::atomic<int> sTimeLimitMs{kDfTimeoutMs};

bool isInteger(const QString& field)
{
    bool ok = false;
    field.toLongLong(&ok, 10);
    return ok;
}

// "NN%": the capacity column, digits and a percent sign.
bool isCapacity(const QString& field)
{
    if (field.size() < 2 || !field.endsWith(QLatin1Char('%')))
        return false;
    for (int i = 0; i + 1 < field.size(); ++i) {
        if (field.at(i) < QLatin1Char('0') || field.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

CDfProcess::CDfProcess(QObject* parent)
    : QProcess(parent)
{
}

CDfProcess::~CDfProcess()
{
    // QProcess's own destructor would wait 30 seconds for a df that cannot end.
    endProcess();
}

void CDfProcess::Run(const QString& path)
{
    start(QStringLiteral("df"), QStringList{QStringLiteral("-k"), path}, QIODevice::ReadWrite);
}

qint64 CDfProcess::TotalAvailable()
{
    if (!waitForFinished(sTimeLimitMs.load())) {
        outcome = state() == QProcess::NotRunning ? Outcome::Unreadable : Outcome::NoAnswer;
        endProcess();
        return 0;
    }

    // The listing is parsed whatever df's exit status.
    bool ok = false;
    const qint64 mib = AvailableInListing(readAllStandardOutput(), &ok);
    outcome = ok ? Outcome::Measured : Outcome::Unreadable;
    return mib;
}

bool CDfProcess::endProcess()
{
    if (state() == QProcess::NotRunning)
        return true;
    kill();
    if (waitForFinished(kAfterKillMs))
        return true;
    // Given up: the base class then neither waits for it nor kills it again.
    // The child ends when its file system answers or goes away.
    setProcessState(QProcess::NotRunning);
    return false;
}

qint64 CDfProcess::AvailableInListing(const QByteArray& listing, bool* ok)
{
    if (ok)
        *ok = false;
    // A header line, then the file system's name, total, used and available
    // in 1024-byte blocks, the capacity and the mount point. The name and the
    // mount point may hold blanks; the three figures and the capacity do not.
    const QList<QByteArray> lines = listing.split('\n');
    if (lines.size() < 2)
        return 0;
    QByteArray line = lines.at(1);
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    const QStringList fields = QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The first capacity column after a name of at least one field and three figures.
    for (int i = 4; i < fields.size(); ++i) {
        if (!isCapacity(fields.at(i)) || !isInteger(fields.at(i - 3)) || !isInteger(fields.at(i - 2)))
            continue;
        bool valid = false;
        const qint64 kilobytes = fields.at(i - 1).toLongLong(&valid, 10);
        if (!valid)
            continue;
        if (ok)
            *ok = true;
        return kilobytes / 1024;
    }
    // A df that prints no capacity column: the fourth field, as the listing's
    // plain layout has it (name, total, used, available).
    bool valid = false;
    const qint64 kilobytes = fields.size() >= 4 ? fields.at(3).toLongLong(&valid, 10) : 0;
    if (!valid)
        return 0;
    if (ok)
        *ok = true;
    return kilobytes / 1024;
}

void CDfProcess::SetTimeLimit(int milliseconds)
{
    sTimeLimitMs.store(milliseconds);
}
