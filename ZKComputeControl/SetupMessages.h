#pragma once
// How the setup utilities report: a message for both outputs goes to standard
// error (flushed at once) and then, the same text, to the process log.
#include <cstdarg>
#include <string>

std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatMessageV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void reportBoth(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard error only, flushed at once.
void reportStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A failure about path for both outputs: format takes the path and then the
// system's text for err. The log gets logFormat instead where one is given (a
// few messages have always been spelt differently there).
void reportPathError(const char* format, const char* path, int err, const char* logFormat = nullptr);
