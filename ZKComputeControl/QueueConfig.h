#pragma once
// The files of the queue system that runs compute jobs: a queue-limits file
// (threads, memory and disk per thread, scratch folder) and the empty
// queue-entries file /tmp/MeridonQueueEntries.

// A limits line that cannot be written, in verifyQueueConfig and writeQueueLimitsFile.
enum {
    kQueueThreadsLineFailed = 1,
    kQueueMemoryLineFailed = 2,
    kQueueScratchLineFailed = 3,
    kQueueDiskLineFailed = 4,
};

// Results of verifyQueueConfig besides the line failures.
enum {
    kQueueConfigReady = 0,
    kQueueLimitsModeFailed = 5, // the new limits file's mode cannot be set
    kQueueLimitsCreateFailed = 6,
    kQueueEntriesModeFailed = 7, // the new entries file's mode cannot be set
    kQueueEntriesCreateFailed = 8,
};

// Results of writeQueueLimitsFile besides the line failures.
enum {
    kQueueLimitsCopied = 0,
    kQueueLimitsCopyFailed = -1,
    kQueueStagingCreateFailed = 1, // the same value as kQueueThreadsLineFailed
    kQueueDestinationNotWritable = 5, // destFile is not writable or does not exist
};

// Makes sure queueDir/QueueLimits exists, writing limits computed from this
// machine when it does not, and that the queue-entries file exists. Existing
// files are left as they are.
int verifyQueueConfig(const char* queueDir);

// Writes the given limits into a staging file of its own in /tmp and copies its
// data over destFile, which must exist and be writable.
int writeQueueLimitsFile(const char* destFile, int maxThreads, int memoryPerThreadMB, const char* scratchDir,
                         int diskPerThreadGB);

// The fixed shared-memory settings (34 MiB), without reading the system;
// -1 for each old value. Always 0.
int verifyParallelSystemParameters(int* newShmmax, int* oldShmmax, int* newShmall, int* oldShmall);
