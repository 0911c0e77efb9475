/*
 * Formats printf-style text into strings and sends messages to standard error and the log;
 * formatMessage and reportBoth build on formatMessageV, and reportPathError pairs reportStderr
 * with log_msg.
 */
#include "ZKComputeControl/SetupMessages.h"

#include "MacXUtils/Logging.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string formatMessageV(const char* format, va_list args)
{
    va_list copy;
    // vsnprintf consumes a va_list, so the sizing pass uses a copy and args stays usable for the
    // real pass.
    va_copy(copy, args);
    const int size = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0)
        return std::string();
    // One extra byte for the terminator vsnprintf writes, dropped by resize: "MaxThreads: 8\n"
    // measures 14 and is written into 15.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(size));
    return text;
}

std::string formatMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formatMessageV(format, args);
    va_end(args);
    return text;
}

void reportBoth(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = formatMessageV(format, args);
    va_end(args);
    fputs(text.c_str(), stderr);
    fflush(stderr);
    log_msg("%s", text.c_str());
}

void reportStderr(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fflush(stderr);
}

void reportPathError(const char* format, const char* path, int err, const char* logFormat)
{
    const char* text = strerror(err);
    reportStderr(format, path, text);
    // The same path and error text also go to the log.
    log_msg(logFormat ? logFormat : format, path, text);
}
