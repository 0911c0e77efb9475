#include "MacSpecific/TRNV/SizeThread.h"

#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/FileNames.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char SizeThread::kLinkedFileReason[] = "a link, which is not followed";
const char SizeThread::kLinkedFolderReason[] = "a link to a folder, which is not followed";

bool SizeThread::isLinkEntry(const QString& entry)
{
    return entry.endsWith(QStringLiteral("(%1)").arg(QLatin1String(kLinkedFileReason)))
        || entry.endsWith(QStringLiteral("(%1)").arg(QLatin1String(kLinkedFolderReason)));
}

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

// Whether a file name's complete suffix (all after its first dot) is one of
// the edition's data-file suffixes, compared in full and case-sensitively.
bool isDataFile(const char* name)
{
    const char* dot = strchr(name, '.');
    if (!dot)
        return false;
    for (const char* const* suffix = kEdition.dataSuffixes; *suffix; ++suffix) {
        if (strcmp(dot + 1, *suffix) == 0)
            return true;
    }
    return false;
}

// Folders a volume keeps at its root for itself, never a database's: the
// file system's own ("lost+found" of ext file systems) and those a Mac makes
// on every volume it mounts. An ordinary user often may not list them.
bool isVolumeSystemFolder(const char* name)
{
    for (const char* folder : {"lost+found", ".Trashes", ".Spotlight-V100", ".fseventsd", ".TemporaryItems",
                               ".DocumentRevisions-V100"}) {
        if (strcmp(name, folder) == 0)
            return true;
    }
    return false;
}

// Whether the open folder fd is the root of a mounted volume: "/" itself, or
// a folder on another file system than the folder above it.
bool isVolumeRoot(int fd)
{
    struct stat self, above;
    if (fstat(fd, &self) != 0 || fstatat(fd, "..", &above, 0) != 0)
        return false;
    return self.st_dev != above.st_dev || self.st_ino == above.st_ino;
}

// One folder of the walk: its sub-folders and data files in the file
// system's order, each data file with its size.
struct Folder {
    struct Item {
        QFileInfo file;   // a data file, when sub is null
        quint64 size;
        Folder* sub;      // a sub-folder
        FileIdentity identity; // the data file's
    };
    explicit Folder(QByteArray p) : path(std::move(p)) {}
    QByteArray path;
    std::vector<Item> items;
    std::vector<std::unique_ptr<Folder>> subs;
};

// Walks a tree with several threads, each taking the next folder still to
// be listed. Listing costs one call per thousands of entries, but a data
// file's size costs a call of its own; spread over threads, sizing a
// database takes about as long as listing it. The folders' contents are
// then put together depth first, so the order is that of a walk by one
// thread.
class Walk
{
public:
    Walk(QThread* scanner) : self(scanner) {}

    // What could not be taken, one line per entry, in no fixed order.
    QStringList unreadable;

    void run(Folder* root)
    {
        pending.push_back(root);
        const int helpers = qBound(0, QThread::idealThreadCount() - 1, 7);
        std::vector<std::thread> threads;
        try {
            for (int i = 0; i < helpers; ++i)
                threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No more threads to be had: walk with those there are.
        }
        work();
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !pending.empty() || busy == 0; });
            if (pending.empty())
                return; // nothing left, and no one who could add more
            Folder* folder = pending.back();
            pending.pop_back();
            ++busy;
            lock.unlock();
            list(folder);
            lock.lock();
            --busy;
            for (const std::unique_ptr<Folder>& sub : folder->subs)
                pending.push_back(sub.get());
            if (self->isInterruptionRequested())
                pending.clear();
            changed.notify_all();
        }
    }

    void report(const QByteArray& path, const QString& why)
    {
        const QString line = readablePath(path) + " (" + why + ")";
        std::lock_guard<std::mutex> lock(mutex);
        unreadable.append(line);
    }
    void reportError(const QByteArray& path, int error)
    {
        report(path, QString::fromLocal8Bit(strerror(error)));
    }

    // Symbolic links and system entries (sockets, pipes, devices) are left
    // out, hidden entries are kept. What cannot be read is reported.
    void list(Folder* folder)
    {
        const int fd = open(folder->path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            reportError(folder->path, errno);
            return;
        }
        DIR* dir = fdopendir(fd);
        if (!dir) {
            reportError(folder->path, errno);
            close(fd);
            return;
        }
        const QByteArray prefix = folder->path.endsWith('/') ? folder->path : folder->path + '/';
        QByteArray filePath = prefix; // reused for each file, to spare an allocation per file
        int volumeRoot = -1;          // asked only when a volume's own folder's name turns up
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (!entry) {
                if (errno != 0)
                    reportError(folder->path, errno);
                break;
            }
            if (self->isInterruptionRequested())
                break;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            unsigned char type = entry->d_type;
            const bool dataName = isDataFile(name);
            if (type != DT_DIR && type != DT_UNKNOWN && type != DT_LNK && !(type == DT_REG && dataName))
                continue;
            struct stat info;
            if (type == DT_UNKNOWN || type == DT_LNK || dataName) {
                if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    reportError(prefix + name, errno);
                    continue;
                }
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN;
            }
            if (type == DT_LNK) {
                // Links are not followed (they may lead anywhere, into this
                // folder again among others), but a data file or a folder
                // reached through one would be missing from the install:
                // they are named. Other links (to notes, say) are left out.
                struct stat target;
                if (dataName)
                    report(prefix + name, QString::fromLatin1(SizeThread::kLinkedFileReason));
                else if (fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
                    report(prefix + name, QString::fromLatin1(SizeThread::kLinkedFolderReason));
                continue;
            }
            if (type == DT_DIR && isVolumeSystemFolder(name)) {
                if (volumeRoot < 0)
                    volumeRoot = isVolumeRoot(fd) ? 1 : 0;
                if (volumeRoot == 1)
                    continue;
            }
            if ((type == DT_DIR || (type == DT_REG && dataName)) && !carriedByQt(name)) {
                report(prefix + name, QStringLiteral("name not in UTF-8"));
                continue;
            }
            if (type == DT_DIR) {
                folder->subs.push_back(std::make_unique<Folder>(prefix + name));
                folder->items.push_back({QFileInfo(), 0, folder->subs.back().get(), FileIdentity()});
            } else if (type == DT_REG && dataName) {
                filePath.truncate(prefix.size());
                filePath.append(name);
                folder->items.push_back({QFileInfo(QFile::decodeName(filePath)),
                                         static_cast<quint64>(info.st_size), nullptr, identityOf(info)});
            }
        }
        closedir(dir);
    }

    QThread* const self;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Folder*> pending;
    int busy = 0;
};

quint64 gather(const Folder& folder, QList<QFileInfo>& list, QList<FileIdentity>* identities)
{
    quint64 total = 0;
    for (const Folder::Item& item : folder.items) {
        if (item.sub) {
            total += gather(*item.sub, list, identities);
        } else {
            list.append(item.file);
            if (identities)
                identities->append(item.identity);
            total += item.size;
        }
    }
    return total;
}

} // namespace

quint64 SizeThread::dirSize(const QString& path, QList<QFileInfo>& list, QStringList* unreadable,
                            QList<FileIdentity>* identities)
{
    const QByteArray rootPath = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    struct stat info;
    if (stat(rootPath.constData(), &info) != 0) {
        // Missing is no folder to scan; anything else hides one.
        if (errno != ENOENT && errno != ENOTDIR && unreadable)
            unreadable->append(readablePath(rootPath) + " (" + QString::fromLocal8Bit(strerror(errno)) + ")");
        return 0;
    }
    if (!S_ISDIR(info.st_mode))
        return 0;
    QThread* const self = QThread::currentThread();
    Folder root(rootPath);
    Walk walk(self);
    walk.run(&root);
    if (self->isInterruptionRequested())
        return 0;
    if (unreadable) {
        walk.unreadable.sort();
        *unreadable += walk.unreadable;
    }
    return gather(root, list, identities);
}

void SizeThread::run()
{
    totalSize = dirSize(scanPath, found, &unreadableEntries, &foundIds);
    if (!isInterruptionRequested())
        emit pathSize(scanPath, totalSize);
}
