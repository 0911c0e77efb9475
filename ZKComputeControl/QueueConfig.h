#pragma once
// The files of the queue system that runs compute jobs: a queue-limits file
// (threads, memory and disk per thread, scratch folder) and the empty
// queue-entries file /tmp/MeridonQueueEntries.

// Makes sure queueDir/QueueLimits exists, writing limits computed from this
// machine when it does not, and that the queue-entries file exists. Existing
// files are left as they are.
// 0 success; 1 to 4 the thread, memory, scratch or disk line cannot be written;
// 5 the new limits file's mode cannot be set; 6 the limits file cannot be
// created; 7 the new entries file's mode cannot be set; 8 the entries file
// cannot be created.
int verifyQueueConfig(const char* queueDir);

// Writes the given limits into a staging file of its own in /tmp and copies its
// data over destFile, which must exist and be writable.
// 0 copied; -1 the copy failed; 1 to 4 the thread, memory, scratch or disk line
// of the staging file cannot be written (1 also when it cannot be created);
// 5 destFile is not writable or does not exist.
int writeQueueLimitsFile(const char* destFile, int maxThreads, int memoryPerThreadMB, const char* scratchDir,
                         int diskPerThreadGB);

// The fixed shared-memory settings (34 MiB), without reading the system;
// -1 for each old value. Always 0.
int verifyParallelSystemParameters(int* newShmmax, int* oldShmmax, int* newShmall, int* oldShmall);
