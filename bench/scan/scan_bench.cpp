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
#include <functional>
#include <limits>
#include <memory>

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
        const QString dir = QString("%1/group%2/folder%3").arg(root).arg(folder / 100).arg(folder);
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

// The best time of run in seconds, or -1 when a run fails; after, untimed, follows each run.
double bestOf(const std::function<bool()>& run, const std::function<void()>& after = [] {})
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = run();
        const qint64 elapsed = timer.nsecsElapsed();
        after();
        if (!ok)
            return -1;
        best = qMin(best, elapsed);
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
    // The scan as the page runs it, in a thread of its own; the files found
    // are let go after the clock has stopped, as the installer keeps them.
    std::unique_ptr<SizeThread> thread;
    const double scan = bestOf(
        [&] {
            thread.reset(new SizeThread(nullptr, root));
            quint64 total = 0;
            QObject::connect(thread.get(), &SizeThread::pathSize, [&](QString, quint64 size) { total = size; });
            thread->start();
            thread->wait();
            return total == expected && thread->foundFiles().size() == kFolders * kFilesPerFolder;
        },
        [&] { thread.reset(); });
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
