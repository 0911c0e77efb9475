#pragma once
// How the setup utilities report: a message for both outputs goes to standard
// error (flushed at once) and then, the same text, to the process log.
#include <string>

std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportBoth(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard error only, flushed at once.
void reportStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
