#pragma once
// statfs's answer to "which volume holds this path", read from the kernel's
// mount table. Only the mounted-from name is offered: that is all callers
// here compare.
#include <cstddef>
#include <cstdio>
#include <sys/types.h>

namespace maclinux {

// The width of macOS's f_mntfromname field (MAXPATHLEN).
constexpr std::size_t kMountedFromNameSize = 1024;

struct VolumeStat {
    // Names the file system that holds the path, NUL-terminated. Two paths
    // on one file system get the same name, also through different mount
    // points (bind mounts); two different file systems never do, even when
    // the mount table gives both the same source text ("tmpfs").
    char f_mntfromname[kMountedFromNameSize];
};

// statfs(path, buf) for the mounted-from name: 0, or -1 with errno set when
// the path cannot be examined or its file system is not in the mount table.
int statVolume(const char* path, VolumeStat* buf);

// The reading behind statVolume: finds the file system of device devno, which
// holds path, in a mount table in the kernel's mountinfo format read from
// stream (named tableName in libmount's diagnostics). 0, or -1 with errno set
// (EIO when the table cannot be read, ENOENT when it has no such file system).
int volumeInMountTable(FILE* stream, const char* tableName, dev_t devno, const char* path, VolumeStat* buf);

}
