// entries_bench: builds a tree of 1,000,000 empty data files in 1,000
// folders in a temporary folder (one name in ten not ASCII), then measures
// the size scan and the name clash check over the files it found, each once
// with a warm cache, and prints
//   <step>: <seconds> s
//   <step> peak memory: <MB> MB   (the peak beyond what was held before the step)
#include "MacSpecific/TRNV/DestinationNames.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/SizeThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kFolders = 1000;
const int kFilesPerFolder = 1000;

bool makeTree(const QByteArray& root)
{
    if (mkdir(root.constData(), 0755) != 0)
        return false;
    const char* suffix = kEdition.dataSuffixes[0];
    for (int folder = 0; folder < kFolders; ++folder) {
        const QByteArray dir = root + "/folder" + QByteArray::number(folder);
        if (mkdir(dir.constData(), 0755) != 0)
            return false;
        for (int file = 0; file < kFilesPerFolder; ++file) {
            // Names unique across the tree, as a database's are.
            const QByteArray stem = file % 10 == 0 ? "entr\xc3\xa9" "e" : "entry";
            const QByteArray path = dir + "/" + stem + QByteArray::number(folder * kFilesPerFolder + file) + "." + suffix;
            const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            close(fd);
        }
    }
    return true;
}

// Resident memory of this process in kB: now, or its peak since the last reset.
long residentKb(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Lowers the recorded peak to what is resident now.
bool resetPeak()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Runs step once and prints its time and the memory it took at its peak.
bool measure(const char* name, const std::function<bool()>& step)
{
    const bool peakKnown = resetPeak();
    const long before = residentKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    const bool ok = step();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long peak = residentKb("VmHWM:");
    if (!ok) {
        fprintf(stderr, "entries_bench: %s failed\n", name);
        return false;
    }
    printf("%s: %.2f s\n", name, seconds);
    if (peakKnown && before >= 0 && peak >= 0)
        printf("%s peak memory: %.0f MB\n", name, double(peak - before) / 1024.0);
    fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QByteArray root = QFile::encodeName(tmp.path()) + "/tree";
    if (!tmp.isValid() || !makeTree(root)) {
        fprintf(stderr, "entries_bench: cannot build the tree in %s\n", qPrintable(tmp.path()));
        return 1;
    }
    const int count = kFolders * kFilesPerFolder;

    // The scan as the page runs it, in a thread of its own.
    SizeThread thread(nullptr, QFile::decodeName(root));
    bool ok = measure("scan of 1,000,000 entries", [&] {
        thread.start();
        thread.wait();
        return thread.foundFiles().size() == count && thread.unreadable().isEmpty();
    });
    const QList<QFileInfo>& files = thread.foundFiles();

    // The check as the copy thread runs it: the destination asked first.
    const QString destination = tmp.path();
    ok = ok && measure("clash check of 1,000,000 entries", [&] {
        return nameClashes(files, nameRulesOf(destination)).isNull();
    });
    // Into a folder that ignores case and Unicode form (every name folded).
    ok = ok && measure("clash check of 1,000,000 entries, case and form ignored", [&] {
        NameRules rules;
        rules.ignoresCase = true;
        rules.ignoresUnicodeForm = true;
        return nameClashes(files, rules).isNull();
    });
    return ok ? 0 : 1;
}
