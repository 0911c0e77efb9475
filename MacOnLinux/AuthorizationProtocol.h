#pragma once
// The conversation between an authorization and its privileged helper, over
// the helper's standard input (requests) and standard output (replies), both
// pipes that the requesting process made. Numbers are in the machine's order:
// both ends run on the same machine.
//
// helper -> requester, once at start:   'R' (ready: the rights were granted)
// requester -> helper, one tool at once: 'T' u32 count, then count texts
//                                        (u32 length, bytes): the path, then the arguments
// helper -> requester, per tool:         'S' (started) or 'F' i32 errno (could not start;
//                                        EINVAL: the request broke the rules);
//                                        after 'S': 'O' u32 length, bytes (standard output)
//                                        and 'D' u32 length, bytes (standard error) ...,
//                                        'E' (standard output closed), 'X' i32 exit status
//                                        (exit code, or 128 + signal number; kExitUnknown
//                                        when the helper could not learn how the tool ended)
// The requester closing the request pipe ends the helper. Only the requester
// can write requests or replies: it makes itself non-dumpable before it starts
// the helper, so that no other process of its user can open its ends of the
// pipes through /proc/<pid>/fd.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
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

constexpr int32_t kExitUnknown = -1; // 'X': how the tool ended is unknown, a failure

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

// What reading one 'T' request found.
enum class Request {
    Valid,   // the texts hold the tool's absolute path, then its arguments
    Refused, // it breaks the rules; read to its end, so the next one follows
    Broken,  // the stream ended in the middle of it
};

// Reads and drops size bytes; false at the end of the stream or on an error.
inline bool skipExact(int fd, uint64_t size)
{
    char buffer[kChunk];
    while (size > 0) {
        const size_t part = size < sizeof buffer ? static_cast<size_t>(size) : sizeof buffer;
        if (!readExact(fd, buffer, part))
            return false;
        size -= part;
    }
    return true;
}

// Reads the rest of a 'T' request from fd into texts: the tool's path, then
// its arguments. A request that breaks the rules (no texts, too many or too
// long, a NUL byte inside one, a path that is not absolute) is read to its
// end all the same, keeping nothing of it: refusing it must not leave the
// stream out of step with the requests that follow.
inline Request readToolRequest(int fd, std::vector<std::string>& texts)
{
    texts.clear();
    uint32_t count = 0;
    if (!readExact(fd, &count, sizeof count))
        return Request::Broken;
    bool valid = count > 0 && count <= kMaxTexts;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!readExact(fd, &length, sizeof length))
            return Request::Broken;
        if (!valid || length > kMaxTextLength) {
            valid = false;
            texts.clear();
            if (!skipExact(fd, length))
                return Request::Broken;
            continue;
        }
        std::string text(length, '\0');
        if (length > 0 && !readExact(fd, text.data(), length))
            return Request::Broken;
        if (text.find('\0') != std::string::npos)
            valid = false;
        texts.push_back(std::move(text));
    }
    if (!valid || texts[0].empty() || texts[0][0] != '/') {
        texts.clear();
        return Request::Refused;
    }
    return Request::Valid;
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
