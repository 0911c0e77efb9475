#include "MacSpecific/TRNV/MoveOrCopy.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The mount that holds path: rename() works only within one mount, so two
// mounts of one file system (a bind mount) are as far apart as two volumes.
// False when it cannot be told (a kernel that does not name mounts): the
// files are then copied, with the free-space check.
bool mountOf(const QByteArray& path, int flags, std::uint64_t* mount)
{
    struct statx sx;
    if (statx(AT_FDCWD, path.constData(), flags, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return false;
    *mount = sx.stx_mnt_id;
    return true;
}

// Whether path is marked immutable or append-only: then no one, root
// included, may take it (or, for a folder, an entry) out of its folder.
// Flags that cannot be read count as set, so that the files are copied.
bool heldInPlace(const QByteArray& path, bool folder)
{
    // statx tells the flags without opening the file, where the file system reports them.
    constexpr std::uint64_t held = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    struct statx sx;
    if (statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 && (sx.stx_attributes_mask & held) == held)
        return (sx.stx_attributes & held) != 0;
    const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return true;
    int flags = 0; // the kernel reads and writes an int, whatever the request's declared type
    const int rc = ioctl(fd, FS_IOC_GETFLAGS, &flags);
    const int error = errno;
    close(fd);
    if (rc != 0) // a file system without such flags holds nothing in place
        return !(error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL);
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// What a folder allows the effective user to remove from it.
enum class Removal { None, Any, OwnOnly };

Removal removalFrom(const QByteArray& folder)
{
    // A read-only mount refuses even root, whatever the folder's mode says.
    struct statvfs fs;
    if (statvfs(folder.constData(), &fs) != 0 || (fs.f_flag & ST_RDONLY))
        return Removal::None;
    if (faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return Removal::None;
    struct stat st;
    if (stat(folder.constData(), &st) != 0 || heldInPlace(folder, true))
        return Removal::None;
    const uid_t user = geteuid();
    if ((st.st_mode & S_ISVTX) && user != 0 && user != st.st_uid)
        return Removal::OwnOnly;
    return Removal::Any;
}

} // namespace

bool moveDataFiles(const QString& measured, const QList<QFileInfo>& dataFiles)
{
    std::uint64_t destination = 0;
    if (dataFiles.isEmpty() || !mountOf(QFile::encodeName(measured), 0, &destination))
        return false;
    // Every file: a database's sub-folder may be a volume, or a file a mount, of its own.
    for (const QFileInfo& file : dataFiles) {
        std::uint64_t mount = 0;
        if (!mountOf(QFile::encodeName(file.absoluteFilePath()), AT_SYMLINK_NOFOLLOW, &mount) || mount != destination)
            return false;
    }
    return sourceGivesUpFiles(dataFiles);
}

bool sourceGivesUpFiles(const QList<QFileInfo>& dataFiles)
{
    // A database has many files in few folders: each folder is examined once.
    QHash<QString, Removal> folders;
    for (const QFileInfo& file : dataFiles) {
        const QString folder = file.absolutePath();
        auto known = folders.find(folder);
        if (known == folders.end())
            known = folders.insert(folder, removalFrom(QFile::encodeName(folder)));
        if (*known == Removal::None)
            return false;
        const QByteArray path = QFile::encodeName(file.absoluteFilePath());
        if (heldInPlace(path, false))
            return false;
        if (*known == Removal::OwnOnly) {
            struct stat st;
            if (lstat(path.constData(), &st) != 0 || st.st_uid != geteuid())
                return false;
        }
    }
    return true;
}
