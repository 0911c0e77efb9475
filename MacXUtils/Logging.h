#pragma once
// The process log: an optional diagnostic file, switched on by the
// preference "<program>_LogLocation" in the domain "com.quorv.Meridon".
// While no log is open every message is formatted and dropped. The log is
// only ever a regular file, never opened through a link, and each entry
// reaches it in one write.
#include <cstdio>

extern "C" {
bool ShouldStartMacLogging(void);
void OpenMacLogWithBanner(const char* path, const char* banner);
void OpenXactionLog(const char* key, const char* banner);
FILE* FELogging(void);
void log_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_msg_cont(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_time_msg(void* ignored, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_datestr(char* buffer);
void datestr_file(char* buffer);
}

// Opens path for appending and makes it the log, without a banner; null,
// and no log, when path cannot be opened or is a link or not a regular file.
FILE* OpenMacLog(const char* path);
