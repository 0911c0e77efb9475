/*
 * Keeps the first error of the flush, an earlier write, the optional fsync and the close; the
 * stream is closed in every case.
 */
#include "ZKComputeControl/WrittenFile.h"

#include <cerrno>
#include <unistd.h>

int closeWrittenFile(FILE* out, bool sync)
{
    errno = 0;
    int error = fflush(out) == 0 ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0 && ferror(out))
        error = EIO;
    if (error == 0 && sync && fsync(fileno(out)) != 0)
        error = errno;
    errno = 0;
    if (fclose(out) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    return error;
}
