/*
 * Copies only a file's data, for the single flag COPYFILE_DATA. The state type holds nothing, so
 * alloc and free are a plain new/delete pair that copyfile never reads. copyfile opens the source,
 * returns success at once when the target is the same file, then streams 64 KiB blocks into a
 * created or truncated target. Each failure path closes what is open and sets errno to the first
 * error seen.
 */
#include "MacOnLinux/CopyFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace maclinux {

struct CopyFileState {
    // Nothing to keep between the calls of one copy: data is all we copy.
    int unused = 0;
};

copyfile_state_t copyfile_state_alloc()
{
    return new CopyFileState;
}

int copyfile_state_free(copyfile_state_t state)
{
    delete state;
    return 0;
}

namespace {

// Retries on EINTR and after short writes until all size bytes are out; false leaves errno as the
// failing write set it.
bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

// The state argument is ignored, so any pointer, null included, is accepted.
int copyfile(const char* from, const char* to, copyfile_state_t, copyfile_flags_t flags)
{
    if (flags != COPYFILE_DATA) {
        errno = ENOTSUP;
        return -1;
    }
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in == -1)
        return -1;
    struct stat source;
    struct stat target;
    if (fstat(in, &source) != 0) {
        const int err = errno;
        close(in);
        errno = err;
        return -1;
    }
    // Copying a file over itself would truncate it to nothing.
    if (stat(to, &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        close(in);
        return 0;
    }
    // Only the permission bits (07777) are passed, and the kernel takes the umask off them.
    // O_TRUNC empties an existing target before any data is read.
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, source.st_mode & 07777);
    if (out == -1) {
        const int err = errno;
        close(in);
        errno = err;
        return -1;
    }
    char buffer[65536];
    int result = 0;
    int err = 0;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            result = -1;
            break;
        }
        if (!writeAll(out, buffer, n)) {
            err = errno;
            result = -1;
            break;
        }
    }
    // close may report a write error that was deferred, so it counts as a failure, but only when
    // no earlier error already set err.
    if (close(out) != 0 && result == 0) {
        err = errno;
        result = -1;
    }
    close(in);
    // errno is set only after close(in), so that call cannot overwrite the code of the first
    // failure.
    if (result != 0)
        errno = err;
    return result;
}

} // namespace maclinux
