// authorization-helper: runs tools as root for the one process that started
// it through the elevation program. Requests come only from the pipe on
// standard input and replies go only to the pipe on standard output, both
// made by that process (see MacOnLinux/AuthorizationProtocol.h). The helper
// opens no socket and no file that others could reach, takes one request at
// a time and ends when its request pipe closes. A request that breaks the
// rules is refused alone; the helper goes on with the next.
//
// Tools get nothing of the caller's but their arguments: they start in "/"
// with a fixed environment and only their three standard descriptors, so
// that a PATH, IFS, BASH_ENV, LD_PRELOAD or descriptor that the user chose
// never reaches a program running as root, whatever the elevation program
// let through. Nor do the caller's signal dispositions, signal mask and
// resource limits: an ignored SIGCHLD would hide how a tool ended, and a
// file size limit would kill a root tool halfway through its file.
#include "MacOnLinux/AuthorizationProtocol.h"
#include "MacOnLinux/ToolSignals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace maclinux::authproto;

namespace {

bool isPipe(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The environment of every tool: system folders only in PATH, nothing else
// of the caller's. A sanitizer build's tools (our `defaults`) keep the
// sanitizers' options, so that their reports reach the reports folder the
// tests check; a build without sanitizers has no reader of them.
std::vector<std::string> toolEnvironment()
{
    std::vector<std::string> variables{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
#if defined(__SANITIZE_ADDRESS__)
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = getenv(name))
            variables.push_back(std::string(name) + "=" + value);
    }
#endif
    return variables;
}

// The limits root's programs start with on this system (those of a login or
// a service), in place of whatever the caller chose; no core dumps of root's
// tools. A helper that is not root (a test's stand-in that grants without
// elevating) cannot raise a hard limit: it raises what it can.
void takeRootsLimits()
{
    rlim_t openFiles = 1024 * 1024;
    if (FILE* f = fopen("/proc/sys/fs/nr_open", "re")) {
        unsigned long long n = 0;
        if (fscanf(f, "%llu", &n) == 1 && n > 0)
            openFiles = static_cast<rlim_t>(n);
        fclose(f);
    }
    const struct {
        int resource;
        rlimit limit;
    } limits[] = {
        {RLIMIT_FSIZE, {RLIM_INFINITY, RLIM_INFINITY}},
        {RLIMIT_CPU, {RLIM_INFINITY, RLIM_INFINITY}},
        {RLIMIT_DATA, {RLIM_INFINITY, RLIM_INFINITY}},
        {RLIMIT_AS, {RLIM_INFINITY, RLIM_INFINITY}},
        {RLIMIT_STACK, {8 * 1024 * 1024, RLIM_INFINITY}},
        {RLIMIT_NOFILE, {1024, openFiles}},
        {RLIMIT_CORE, {0, RLIM_INFINITY}},
    };
    for (const auto& wanted : limits) {
        if (setrlimit(wanted.resource, &wanted.limit) == 0)
            continue;
        rlimit now;
        if (getrlimit(wanted.resource, &now) != 0)
            continue;
        now.rlim_cur = wanted.limit.rlim_cur == RLIM_INFINITY || wanted.limit.rlim_cur > now.rlim_max
            ? now.rlim_max
            : wanted.limit.rlim_cur;
        setrlimit(wanted.resource, &now);
    }
}

// Replies go to the requester while it listens; once it has gone the tool
// still runs to its end, unheard.
bool sReplying = true;

void reply(char kind, const void* data = nullptr, size_t size = 0)
{
    if (!sReplying)
        return;
    std::string message(1, kind);
    message.append(static_cast<const char*>(data), size);
    sReplying = writeAll(1, message.data(), message.size());
}

// Sends what arrives on fd as replies of the given kind; false at its end.
bool relayOnce(int fd, char kind)
{
    char chunk[sizeof(uint32_t) + kChunk];
    ssize_t n;
    while ((n = read(fd, chunk + sizeof(uint32_t), kChunk)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return false;
    const uint32_t length = static_cast<uint32_t>(n);
    memcpy(chunk, &length, sizeof length);
    reply(kind, chunk, sizeof length + length);
    return true;
}

// The tool's standard output and standard error go to the requester, which
// gives them to its own; its standard input is empty.
void runTool(const std::vector<std::string>& texts)
{
    int output[2], diagnostics[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        const int32_t error = errno;
        reply(kFailed, &error, sizeof error);
        return;
    }
    if (pipe2(diagnostics, O_CLOEXEC) != 0) {
        const int32_t error = errno;
        close(output[0]);
        close(output[1]);
        reply(kFailed, &error, sizeof error);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, diagnostics[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Every signal's default action (SIGPIPE, which this helper ignores,
    // among them, and whatever the caller had ignored), none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    maclinux::giveDefaultSignals(&attributes);
    std::vector<char*> argv;
    for (const std::string& text : texts)
        argv.push_back(const_cast<char*>(text.c_str()));
    argv.push_back(nullptr);
    static const std::vector<std::string> variables = toolEnvironment();
    std::vector<char*> environment;
    for (const std::string& variable : variables)
        environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(output[1]);
    close(diagnostics[1]);
    if (error != 0) {
        close(output[0]);
        close(diagnostics[0]);
        const int32_t code = error;
        reply(kFailed, &code, sizeof code);
        return;
    }
    reply(kStarted);

    pollfd streams[2] = {{output[0], POLLIN, 0}, {diagnostics[0], POLLIN, 0}};
    const char kinds[2] = {kOutput, kDiagnostics};
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        if (poll(streams, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (!relayOnce(streams[i].fd, kinds[i])) {
                close(streams[i].fd);
                streams[i].fd = -1;
                if (i == 0)
                    reply(kEnd);
            }
        }
    }
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0)
            close(stream.fd);
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // How the tool ended is unknown: never a success.
    const int32_t code = waited == pid ? exitCode(status) : kExitUnknown;
    reply(kExit, &code, sizeof code);
}

} // namespace

int main()
{
    if (!isPipe(0) || !isPipe(1)) {
        fprintf(stderr, "authorization-helper: takes requests only from the program that started it\n");
        return 2;
    }
    // The tools' working folder, and no hold on a folder of the caller's.
    if (chdir("/") != 0) {
        perror("authorization-helper: /");
        return 2;
    }
    // Its own children's status needs SIGCHLD's default action, which an
    // ignoring caller would have passed on through exec, and no signal held
    // back that the caller blocked.
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    takeRootsLimits();
    signal(SIGPIPE, SIG_IGN);
    reply(kReady);
    for (;;) {
        char kind = 0;
        if (!readExact(0, &kind, 1))
            return 0; // the authorization was freed
        std::vector<std::string> texts;
        const Request request = kind == kTool ? readToolRequest(0, texts) : Request::Broken;
        if (request == Request::Broken) {
            // Where the next request starts is unknown: nothing more can be read.
            fprintf(stderr, "authorization-helper: malformed request\n");
            return 2;
        }
        if (request == Request::Refused) {
            fprintf(stderr, "authorization-helper: malformed request refused\n");
            const int32_t error = EINVAL;
            reply(kFailed, &error, sizeof error);
        } else {
            runTool(texts);
        }
        if (!sReplying)
            return 0;
    }
}
