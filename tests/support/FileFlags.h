#pragma once
// The immutable and append-only flags (chattr +i, +a) of a test's fixture.
// Such an entry cannot be removed, even by root, until its flags are cleared.
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace meridontest {

// Sets a file's or folder's flags: 0, or the errno.
inline int setFlags(const QString& path, int flags)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int rc = ioctl(fd, FS_IOC_SETFLAGS, &flags);
    const int error = errno;
    close(fd);
    return rc == 0 ? 0 : error;
}

} // namespace meridontest
