// scan_bench: builds a tree of 100,000 data files in 1,000 folders in a
// temporary folder, then times the size scan and `find` listing the same
// tree, each the best of several runs with a warm cache, and prints
//   scan vs find: <scan time / find time>
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/SizeThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <limits>

namespace {

const int kFolders = 1000;
const int kFilesPerFolder = 100;
const int kRuns = 7;

bool makeTree(const QString& root)
{
    const char* const* suffixes = kEdition.dataSuffixes;
    int suffixCount = 0;
    while (suffixes[suffixCount])
        ++suffixCount;
    for (int folder = 0; folder < kFolders; ++folder) {
        // Ten top folders of a hundred folders each, as a database is laid out.
        const QString dir = QString("%1/group%2/part%3").arg(root).arg(folder / 100).arg(folder);
        if (!QDir().mkpath(dir))
            return false;
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QFile f(QString("%1/file%2.%3").arg(dir).arg(file).arg(suffixes[file % suffixCount]));
            if (!f.open(QIODevice::WriteOnly) || !f.resize(1 + file))
                return false;
        }
    }
    return true;
}

double bestOf(const std::function<bool()>& run)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        best = qMin(best, timer.nsecsElapsed());
    }
    return double(best) / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/tree";
    if (!tmp.isValid() || !makeTree(root)) {
        fprintf(stderr, "scan_bench: cannot build the tree in %s\n", qPrintable(tmp.path()));
        return 1;
    }

    const quint64 expected = quint64(kFolders) * (kFilesPerFolder * (kFilesPerFolder + 1) / 2);
    const double scan = bestOf([&] {
        SizeThread thread(nullptr, root);
        quint64 total = 0;
        QObject::connect(&thread, &SizeThread::pathSize, [&](QString, quint64 size) { total = size; });
        thread.start();
        thread.wait();
        return total == expected && thread.foundFiles().size() == kFolders * kFilesPerFolder;
    });
    const double find = bestOf([&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start("find", {root});
        return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    });
    if (scan < 0 || find <= 0) {
        fprintf(stderr, "scan_bench: a run failed (scan %f s, find %f s)\n", scan, find);
        return 1;
    }
    fprintf(stderr, "scan_bench: scan %.3f s, find %.3f s\n", scan, find);
    printf("scan vs find: %.2f\n", scan / find);
    return 0;
}
