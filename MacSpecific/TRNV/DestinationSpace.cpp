#include "MacSpecific/TRNV/DestinationSpace.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

const char kNotEnoughSpaceText[] =
    "The selected disk does not have enough free space to store the database (%1 additional needed). Please select another location.";
const char kNotMeasuredText[] =
    "The free space of the selected disk could not be determined. Please select another location.";
const char kNoAnswerText[] =
    "The selected disk did not answer when asked for its free space. Please select another location.";

// The folder above; the root's is the root.
QString folderAbove(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return path;
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// What is missing, in bytes: the database size less the free MiB counted as
// 1,000,000 bytes each. Negative when the database fits.
qint64 shortfall(quint64 size, qint64 freeMiB)
{
    qint64 freeBytes;
    if (__builtin_mul_overflow(freeMiB, qint64(1000000), &freeBytes))
        freeBytes = freeMiB < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    const double missing = std::trunc(static_cast<double>(size) - static_cast<double>(freeBytes));
    // Out of range only for a nonsensical df listing; keep the conversion defined.
    if (missing >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (missing <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(missing);
}

// A shortfall as the refusal states it: "1.50 MB".
QString amountText(qint64 bytes)
{
    const double amount = static_cast<double>(bytes);
    if (bytes >= Q_INT64_C(1000000001))
        return QStringLiteral("%1 GB").arg(QString::number(amount / 1000000000.0, 'f', 2));
    if (bytes >= Q_INT64_C(1000001))
        return QStringLiteral("%1 MB").arg(QString::number(amount / 1000000.0, 'f', 2));
    return QStringLiteral("%1 KB").arg(QString::number(amount / 1000.0, 'f', 2));
}

} // namespace

QString measuredFolder(const QString& destination)
{
    // The destination itself when it exists: it may be a volume of its own.
    // Up while the folder is missing; any other failure is the folder's own
    // and is left for the measurement to report.
    QString folder = destination;
    struct stat st;
    while (stat(QFile::encodeName(folder).constData(), &st) != 0 && errno == ENOENT) {
        const QString above = folderAbove(folder);
        if (above == folder)
            break;
        folder = above;
    }
    return folder;
}

QString spaceRefusal(CDfProcess::Outcome outcome, qint64 freeMiB, quint64 size)
{
    // A volume that could not be measured is not a full one.
    switch (outcome) {
    case CDfProcess::Outcome::Measured:
        break;
    case CDfProcess::Outcome::NoAnswer:
        return QString::fromLatin1(kNoAnswerText);
    default:
        return QString::fromLatin1(kNotMeasuredText);
    }
    const qint64 missing = shortfall(size, freeMiB);
    if (missing < 0)
        return QString();
    return QString::fromLatin1(kNotEnoughSpaceText).arg(amountText(missing));
}

QString freeSpaceRefusal(const QString& folder, quint64 size)
{
    CDfProcess df;
    df.Run(folder);
    const qint64 freeMiB = df.TotalAvailable();
    return spaceRefusal(df.LastOutcome(), freeMiB, size);
}
