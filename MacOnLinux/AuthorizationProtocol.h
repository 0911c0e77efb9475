#pragma once
// The conversation between an authorization and its privileged helper, over
// the helper's standard input (requests) and standard output (replies), both
// pipes that the requesting process made. Numbers are in the machine's order:
// both ends run on the same machine.
//
// helper -> requester, once at start:   'R' (ready: the rights were granted)
// requester -> helper, one tool at once: 'T' u32 count, then count texts
//                                        (u32 length, bytes): the path, then the arguments
// helper -> requester, per tool:         'S' (started) or 'F' i32 errno (could not start);
//                                        after 'S': 'O' u32 length, bytes (standard output)
//                                        and 'D' u32 length, bytes (standard error) ...,
//                                        'E' (standard output closed), 'X' i32 exit status
//                                        (exit code, or 128 + signal number)
// The requester closing the request pipe ends the helper.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace maclinux::authproto {

constexpr char kReady = 'R';
constexpr char kTool = 'T';
constexpr char kStarted = 'S';
constexpr char kFailed = 'F';
constexpr char kOutput = 'O';
constexpr char kDiagnostics = 'D';
constexpr char kEnd = 'E';
constexpr char kExit = 'X';

constexpr uint32_t kMaxTexts = 4096;          // path and arguments of one request
constexpr uint32_t kMaxTextLength = 1u << 20; // bytes of one of them
constexpr size_t kChunk = 4096;               // output bytes in one 'O' or 'D' reply

// Reads exactly size bytes; false at the end of the stream or on an error.
inline bool readExact(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes all bytes. A reader that has gone gives false, not a SIGPIPE that
// would end this process: the signal is held back for this thread and
// taken away again if the write raised it.
inline bool writeAll(int fd, const void* data, size_t size)
{
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    if (!ok && errno == EPIPE && !alreadyPending) {
        const timespec none = {0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
        errno = EPIPE;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

// Reads the rest of a 'T' request from fd into texts: the tool's path, then
// its arguments. False for a request that breaks the rules (no texts, too
// many or too long, a NUL byte inside one, a path that is not absolute) or
// that the stream ends in the middle of.
inline bool readToolRequest(int fd, std::vector<std::string>& texts)
{
    uint32_t count = 0;
    if (!readExact(fd, &count, sizeof count) || count == 0 || count > kMaxTexts)
        return false;
    texts.resize(count);
    for (std::string& text : texts) {
        uint32_t length = 0;
        if (!readExact(fd, &length, sizeof length) || length > kMaxTextLength)
            return false;
        text.resize(length);
        if (length > 0 && !readExact(fd, text.data(), length))
            return false;
        if (text.find('\0') != std::string::npos)
            return false;
    }
    return texts[0].size() > 0 && texts[0][0] == '/';
}

// Exit code of a wait status, or 128 + the signal number that ended the process.
inline int32_t exitCode(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return 255;
}

} // namespace maclinux::authproto
