#include "ZKComputeControl/QueueConfig.h"

#include "MacOnLinux/CopyFile.h"
#include "MacOnLinux/FileSizeSignal.h"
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
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kEntriesPath[] = "/tmp/MeridonQueueEntries";
const char kStagingTemplate[] = "/tmp/QueueLimits.XXXXXX";
const int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_EXCL;

// The lines of a limits file, in their order: each gives its text when its
// turn comes, or nothing for a line that is left out.
const int kLimitLineCount = 4;
using LimitLine = std::function<std::optional<std::string>()>;

// What a line's failure message names and returns; the log has always spelt
// the scratch line's word differently.
const struct {
    const char* word;
    const char* logWord;
    int failure;
} kLimitLineFailures[kLimitLineCount] = {
    {"thread", "thread", kQueueThreadsLineFailed},
    {"memory", "memory", kQueueMemoryLineFailed},
    {"scratch", "scatach", kQueueScratchLineFailed},
    {"disk", "disk", kQueueDiskLineFailed},
};

// The whole line; after a short write the rest is tried at once, so that
// errno says why it could not go (EFBIG past the file size limit), or ENOSPC
// when the system gave no reason.
bool writeLine(int fd, const std::string& line)
{
    size_t done = 0;
    while (done < line.size()) {
        errno = 0;
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (errno == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Gives up a half-written file: closed and removed.
void discard(int fd, const char* path)
{
    close(fd);
    unlink(path);
}

// Makes a new file at path, or finds one there: fd is its descriptor, or -1
// for a file that was there already. False, reported with failure, when the
// file could neither be made nor found.
bool createIfMissing(const char* path, const char* failure, int* fd)
{
    *fd = open(path, kCreateFlags, 0666);
    if (*fd != -1 || errno == EEXIST)
        return true;
    reportPathError(failure, path, errno);
    return false;
}

// For all users a new file gets mode; false, reported, with fd closed, when it cannot.
bool shareNewFile(int fd, mode_t mode, const char* path)
{
    if (!gSystemScope || fchmod(fd, mode) == 0)
        return true;
    reportPathError("verifyQueueConfig: Unable to set correct permissions on file...\n    %s\n%s\n", path, errno);
    close(fd);
    return false;
}

std::string lineFailureFormat(const char* operation, const char* word)
{
    return std::string(operation) + ": Unable to write " + word + " limits to file...\n    %s\n%s\n";
}

// Writes the lines to fd, the file at path. 0 when all are written; otherwise
// the failed line's result, reported as operation's, with the file discarded.
int writeLimitLines(int fd, const char* path, const char* operation, const LimitLine (&lines)[kLimitLineCount])
{
    for (int i = 0; i < kLimitLineCount; ++i) {
        const std::optional<std::string> text = lines[i]();
        if (!text || writeLine(fd, *text))
            continue;
        const int err = errno;
        const auto& failure = kLimitLineFailures[i];
        reportPathError(lineFailureFormat(operation, failure.word).c_str(), path, err,
                        lineFailureFormat(operation, failure.logWord).c_str());
        discard(fd, path);
        return failure.failure;
    }
    return 0;
}

// The free space of /tmp in GB shared among the threads and, when the memory
// per thread is known, at most ten times that; nothing under 1 GB free.
std::optional<int64_t> diskPerThread(int threads, int memory)
{
    CDfProcess df;
    df.Run(QStringLiteral("/tmp"));
    const qint64 freeMiB = df.TotalAvailable();
    if (freeMiB < 1024)
        return std::nullopt;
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
    return disk;
}

} // namespace

int verifyQueueConfig(const char* queueDir)
{
    const maclinux::FileSizeSignalHeld heldSignal; // past the size limit a write fails, the file goes
    const std::string limitsPath = std::string(queueDir) + "/QueueLimits";
    const char* path = limitsPath.c_str();
    int fd;
    if (!createIfMissing(path, "verifyQueueConfig: Unable to create queue limits file...\n    %s\n%s\n", &fd))
        return kQueueLimitsCreateFailed;
    if (fd != -1) {
        log_msg("verifyQueueConfig: writing default queue limits %s\n", path);
        // Each value is measured when its line's turn comes: after a line
        // that cannot be written nothing more is measured.
        int threads = 0;
        int memory = 0;
        const LimitLine lines[kLimitLineCount] = {
            [&] {
                threads = CCPUDirectory::NumberOfCPUs(true);
                return formatMessage("MaxThreads: %d\n", threads);
            },
            [&]() -> std::optional<std::string> {
                if (zk_ram(&memory, 0) == -1)
                    return std::nullopt;
                if (threads >= 2)
                    memory /= threads;
                return formatMessage("MemoryPerThreadMB: %d\n", memory);
            },
            [] { return std::string("Scratch: /tmp\n"); },
            [&]() -> std::optional<std::string> {
                const std::optional<int64_t> disk = diskPerThread(threads, memory);
                if (!disk)
                    return std::nullopt;
                return formatMessage("DiskPerThreadGB: %ld\n", static_cast<long>(*disk));
            },
        };
        const int written = writeLimitLines(fd, path, "verifyQueueConfig", lines);
        if (written != 0)
            return written;
        if (!shareNewFile(fd, 0664, path))
            return kQueueLimitsModeFailed;
        close(fd);
    }

    int entries;
    if (!createIfMissing(kEntriesPath, "verifyQueueConfig: Unable to create queue entries file...\n    %s\n%s\n",
                         &entries))
        return kQueueEntriesCreateFailed;
    if (entries != -1) {
        log_msg("verifyQueueConfig: writing queue entries file %s\n", kEntriesPath);
        if (!shareNewFile(entries, 0666, kEntriesPath))
            return kQueueEntriesModeFailed;
        close(entries);
    }
    log_msg("verifyQueueConfig: succeeded\n");
    return kQueueConfigReady;
}

int writeQueueLimitsFile(const char* destFile, int maxThreads, int memoryPerThreadMB, const char* scratchDir,
                         int diskPerThreadGB)
{
    const maclinux::FileSizeSignalHeld heldSignal; // past the size limit a write fails, the file goes
    // A staging file made by this call alone: a file found in /tmp, left there
    // by an earlier call or by another user, is never what gets copied.
    char staging[sizeof kStagingTemplate];
    memcpy(staging, kStagingTemplate, sizeof staging);
    const int fd = mkstemp(staging);
    if (fd == -1) {
        reportPathError("writeQueueLimitsFile: Unable to create staging file...\n    %s\n%s\n", staging, errno);
        return kQueueStagingCreateFailed;
    }
    log_msg("verifyQueueConfig: writing default queue limits %s\n", destFile);
    const LimitLine lines[kLimitLineCount] = {
        [&] { return formatMessage("MaxThreads: %d\n", maxThreads); },
        [&] { return formatMessage("MemoryPerThreadMB: %d\n", memoryPerThreadMB); },
        // A scratch folder of any length is written whole.
        [&] { return formatMessage("Scratch: %s\n", scratchDir); },
        [&] { return formatMessage("DiskPerThreadGB: %d\n", diskPerThreadGB); },
    };
    const int written = writeLimitLines(fd, staging, "writeQueueLimitsFile", lines);
    if (written != 0)
        return written;
    close(fd);

    if (access(destFile, W_OK) != 0) {
        const char* text = strerror(errno);
        reportBoth("writeQueueLimitsFile: Unable to copy file %s to %s\n    \n%s\n", staging, destFile, text);
        unlink(staging);
        return kQueueDestinationNotWritable;
    }
    maclinux::copyfile_state_t state = maclinux::copyfile_state_alloc();
    const int copied = maclinux::copyfile(staging, destFile, state, maclinux::COPYFILE_DATA);
    maclinux::copyfile_state_free(state);
    unlink(staging);
    return copied == 0 ? kQueueLimitsCopied : kQueueLimitsCopyFailed;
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
