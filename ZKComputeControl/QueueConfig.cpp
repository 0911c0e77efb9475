#include "ZKComputeControl/QueueConfig.h"

#include "MacOnLinux/CopyFile.h"
#include "MacXUtils/Logging.h"
#include "ZKArch/zk_ram.h"
#include "ZKComputeControl/DfProcess.h"
#include "ZKComputeControl/SetupMessages.h"
#include "ZKComputeControl/UsersAndGroups.h"
#include "ZKGui/CPUDirectory.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kEntriesPath[] = "/tmp/MeridonQueueEntries";
const char kStagingTemplate[] = "/tmp/QueueLimits.XXXXXX";
const int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_EXCL;

// The line in one write; a short write counts as failed (errno then says why,
// or ENOSPC when the system gave no reason).
bool writeLine(int fd, const std::string& line)
{
    errno = 0;
    const ssize_t n = write(fd, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size()))
        return true;
    if (n >= 0 || errno == 0)
        errno = ENOSPC;
    return false;
}

// A failure message with the path and the system's text for err, on standard
// error and in the log; logFormat differs from format only in one word of two messages.
void reportFailure(const char* format, const char* logFormat, const char* path, int err)
{
    const char* text = strerror(err);
    reportStderr(format, path, text);
    log_msg(logFormat, path, text);
}

void reportFailure(const char* format, const char* path, int err)
{
    reportFailure(format, format, path, err);
}

// Gives up a half-written file: closed and removed.
void discard(int fd, const char* path)
{
    close(fd);
    unlink(path);
}

} // namespace

int verifyQueueConfig(const char* queueDir)
{
    const std::string limitsPath = std::string(queueDir) + "/QueueLimits";
    const char* path = limitsPath.c_str();
    const int fd = open(path, kCreateFlags, 0666);
    if (fd == -1 && errno != EEXIST) {
        reportFailure("verifyQueueConfig: Unable to create queue limits file...\n    %s\n%s\n", path, errno);
        return 6;
    }
    if (fd != -1) {
        log_msg("verifyQueueConfig: writing default queue limits %s\n", path);
        const int threads = CCPUDirectory::NumberOfCPUs(true);
        if (!writeLine(fd, formatMessage("MaxThreads: %d\n", threads))) {
            const int err = errno;
            reportFailure("verifyQueueConfig: Unable to write thread limits to file...\n    %s\n%s\n", path, err);
            discard(fd, path);
            return 1;
        }
        int memory = 0;
        if (zk_ram(&memory, 0) != -1) {
            if (threads >= 2)
                memory /= threads;
            if (!writeLine(fd, formatMessage("MemoryPerThreadMB: %d\n", memory))) {
                const int err = errno;
                reportFailure("verifyQueueConfig: Unable to write memory limits to file...\n    %s\n%s\n", path, err);
                discard(fd, path);
                return 2;
            }
        }
        if (!writeLine(fd, "Scratch: /tmp\n")) {
            const int err = errno;
            reportFailure("verifyQueueConfig: Unable to write scratch limits to file...\n    %s\n%s\n",
                          "verifyQueueConfig: Unable to write scatach limits to file...\n    %s\n%s\n", path, err);
            discard(fd, path);
            return 3;
        }
        {
            CDfProcess df;
            df.Run(QStringLiteral("/tmp"));
            const qint64 freeMiB = df.TotalAvailable();
            if (freeMiB >= 1024) {
                log_msg("verifyQueueConfig: df command returned %d GB\n", static_cast<int>(freeMiB / 1024));
                int64_t disk = freeMiB / 1024;
                if (threads >= 2)
                    disk /= threads;
                if (memory > 0) {
                    // At most ten times the memory per thread (64-bit so that no size overflows).
                    const int64_t cap = static_cast<int64_t>(memory) * 10 / 1024;
                    if (disk > cap)
                        disk = cap;
                }
                if (!writeLine(fd, formatMessage("DiskPerThreadGB: %ld\n", static_cast<long>(disk)))) {
                    const int err = errno;
                    reportFailure("verifyQueueConfig: Unable to write disk limits to file...\n    %s\n%s\n", path,
                                  err);
                    discard(fd, path);
                    return 4;
                }
            }
        }
        if (gSystemScope && fchmod(fd, 0664) != 0) {
            const int err = errno;
            reportFailure("verifyQueueConfig: Unable to set correct permissions on file...\n    %s\n%s\n", path, err);
            close(fd);
            return 5;
        }
        close(fd);
    }

    const int entries = open(kEntriesPath, kCreateFlags, 0666);
    if (entries == -1 && errno != EEXIST) {
        reportFailure("verifyQueueConfig: Unable to create queue entries file...\n    %s\n%s\n", kEntriesPath, errno);
        return 8;
    }
    if (entries != -1) {
        log_msg("verifyQueueConfig: writing queue entries file %s\n", kEntriesPath);
        if (gSystemScope && fchmod(entries, 0666) != 0) {
            const int err = errno;
            reportFailure("verifyQueueConfig: Unable to set correct permissions on file...\n    %s\n%s\n", kEntriesPath,
                          err);
            close(entries);
            return 7;
        }
        close(entries);
    }
    log_msg("verifyQueueConfig: succeeded\n");
    return 0;
}

int writeQueueLimitsFile(const char* destFile, int maxThreads, int memoryPerThreadMB, const char* scratchDir,
                         int diskPerThreadGB)
{
    // A staging file made by this call alone: a file found in /tmp, left there
    // by an earlier call or by another user, is never what gets copied.
    char staging[sizeof kStagingTemplate];
    memcpy(staging, kStagingTemplate, sizeof staging);
    const int fd = mkstemp(staging);
    if (fd == -1) {
        reportFailure("writeQueueLimitsFile: Unable to create staging file...\n    %s\n%s\n", staging, errno);
        return 1;
    }
    log_msg("verifyQueueConfig: writing default queue limits %s\n", destFile);
    struct Line {
        std::string text;
        const char* failure;
        const char* logFailure;
    };
    const Line lines[] = {
        {formatMessage("MaxThreads: %d\n", maxThreads),
         "writeQueueLimitsFile: Unable to write thread limits to file...\n    %s\n%s\n", nullptr},
        {formatMessage("MemoryPerThreadMB: %d\n", memoryPerThreadMB),
         "writeQueueLimitsFile: Unable to write memory limits to file...\n    %s\n%s\n", nullptr},
        // A scratch folder of any length is written whole.
        {formatMessage("Scratch: %s\n", scratchDir),
         "writeQueueLimitsFile: Unable to write scratch limits to file...\n    %s\n%s\n",
         "writeQueueLimitsFile: Unable to write scatach limits to file...\n    %s\n%s\n"},
        {formatMessage("DiskPerThreadGB: %d\n", diskPerThreadGB),
         "writeQueueLimitsFile: Unable to write disk limits to file...\n    %s\n%s\n", nullptr},
    };
    for (int i = 0; i < 4; ++i) {
        if (!writeLine(fd, lines[i].text)) {
            const int err = errno;
            reportFailure(lines[i].failure, lines[i].logFailure ? lines[i].logFailure : lines[i].failure, staging, err);
            discard(fd, staging);
            return i + 1;
        }
    }
    close(fd);

    if (access(destFile, W_OK) != 0) {
        const char* text = strerror(errno);
        reportBoth("writeQueueLimitsFile: Unable to copy file %s to %s\n    \n%s\n", staging, destFile, text);
        unlink(staging);
        return 5;
    }
    maclinux::copyfile_state_t state = maclinux::copyfile_state_alloc();
    const int result = maclinux::copyfile(staging, destFile, state, maclinux::COPYFILE_DATA);
    maclinux::copyfile_state_free(state);
    unlink(staging);
    return result;
}

int verifyParallelSystemParameters(int* newShmmax, int* oldShmmax, int* newShmall, int* oldShmall)
{
    *newShmmax = 0x2200000;
    *oldShmmax = -1;
    *newShmall = 0x2200;
    *oldShmall = -1;
    log_msg("Meridon16 called verifyParallelSystemParameters(), even though it's not needed any more- returning "
            "success (0)\n");
    return 0;
}
