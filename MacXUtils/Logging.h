#pragma once
// The process log: an optional diagnostic file, switched on by the
// preference "<program>_LogLocation" in the domain "com.quorv.Meridon".
// While no log is open every message is formatted and dropped.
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

// Opens path for appending and makes it the log, without a banner.
FILE* OpenMacLog(const char* path);
