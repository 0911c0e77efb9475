#include "MacSpecific/TRNV/SizeThread.h"

#include "MacSpecific/TRNV/Edition.h"

#include <QDir>

SizeThread::SizeThread(QObject* parent, QString path)
    : QThread(parent)
    , totalSize(0)
    , scanPath(std::move(path))
{
}

SizeThread::~SizeThread()
{
    requestInterruption();
    wait();
}

namespace {

bool isDataFile(const QString& completeSuffix)
{
    for (const char* const* suffix = kEdition.dataSuffixes; *suffix; ++suffix) {
        if (completeSuffix == QLatin1String(*suffix))
            return true;
    }
    return false;
}

} // namespace

quint64 SizeThread::dirSize(const QString& path, QList<QFileInfo>& list)
{
    if (!QFileInfo(path).isDir())
        return 0;
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    QThread* const self = QThread::currentThread();
    quint64 total = 0;
    for (const QFileInfo& entry : entries) {
        if (self->isInterruptionRequested())
            break;
        if (entry.isDir()) {
            total += dirSize(entry.absoluteFilePath(), list);
        } else if (isDataFile(entry.completeSuffix())) {
            total += static_cast<quint64>(entry.size());
            list.append(entry);
        }
    }
    return total;
}

void SizeThread::run()
{
    totalSize = dirSize(scanPath, found);
    if (!isInterruptionRequested())
        emit pathSize(scanPath, totalSize);
}
