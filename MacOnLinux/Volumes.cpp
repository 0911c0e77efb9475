#include "MacOnLinux/Volumes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libmount/libmount.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace maclinux {

namespace {

struct TableDeleter {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
using Table = std::unique_ptr<libmnt_table, TableDeleter>;

struct PathDeleter {
    void operator()(char* path) const { std::free(path); }
};

// The mount through which the file system of devno is first seen. Every path
// on one file system thus leads to the same entry, whichever mount point it
// was reached through.
libmnt_fs* mountOf(libmnt_table* table, dev_t devno, const char* path)
{
    if (libmnt_fs* fs = mnt_table_find_devno(table, devno, MNT_ITER_FORWARD))
        return fs;
    // Some file systems (btrfs sub-volumes) give their files a device number
    // that the table does not list; fall back to the mount point that holds the path.
    std::unique_ptr<char, PathDeleter> real(realpath(path, nullptr));
    if (!real)
        return nullptr;
    return mnt_table_find_mountpoint(table, real.get(), MNT_ITER_BACKWARD);
}

} // namespace

int statVolume(const char* path, VolumeStat* buf)
{
    if (!path || !buf) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;

    FILE* mountinfo = std::fopen("/proc/self/mountinfo", "re");
    if (!mountinfo) {
        errno = EIO;
        return -1;
    }
    const int result = volumeInMountTable(mountinfo, "/proc/self/mountinfo", st.st_dev, path, buf);
    const int savedErrno = errno;
    std::fclose(mountinfo);
    errno = savedErrno;
    return result;
}

int volumeInMountTable(FILE* stream, const char* tableName, dev_t devno, const char* path, VolumeStat* buf)
{
    Table table(mnt_new_table());
    if (!table || mnt_table_parse_stream(table.get(), stream, tableName) != 0) {
        errno = EIO;
        return -1;
    }
    libmnt_fs* fs = mountOf(table.get(), devno, path);
    if (!fs) {
        errno = ENOENT;
        return -1;
    }
    // The source text alone does not tell file systems apart (every tmpfs
    // may be "tmpfs"); the device number does, for as long as it is mounted.
    // It goes first so that a long source cannot push it out of the field.
    const dev_t fsDevno = mnt_fs_get_devno(fs);
    const char* source = mnt_fs_get_source(fs);
    std::snprintf(buf->f_mntfromname, sizeof buf->f_mntfromname, "%u:%u %s",
                  major(fsDevno), minor(fsDevno), source ? source : "none");
    return 0;
}

} // namespace maclinux
