#include "ZKComputeControl/WrittenFile.h"

#include <cerrno>

int closeWrittenFile(FILE* out)
{
    errno = 0;
    int error = fflush(out) == 0 ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0 && ferror(out))
        error = EIO;
    errno = 0;
    if (fclose(out) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    return error;
}
