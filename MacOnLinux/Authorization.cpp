#include "MacOnLinux/Authorization.h"

#include "MacOnLinux/AuthorizationProtocol.h"
#include "MacOnLinux/ProcessPath.h"
#include "MacOnLinux/ToolSignals.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace maclinux::authproto;

struct AuthorizationOpaqueRef {
    bool admin = false;       // holds "system.privilege.admin"
    bool asRoot = false;      // this process is root: tools run as its children
    pid_t helper = -1;        // the privileged helper (the elevation program became it)
    int toHelper = -1;        // the helper's standard input
    int fromHelper = -1;      // the helper's standard output

    // The last tool started and not yet waited for.
    bool toolPending = false;
    pid_t tool = -1;          // as root: the tool itself
    std::thread relay;        // through the helper: moves its replies into the tool's pipe
    OSStatus relayStatus = errAuthorizationSuccess;
    int toolExit = 0;
};

namespace maclinux {

namespace {

const char* const kDefaultElevationProgram = "/usr/bin/pkexec";
const char* const kHelperName = "authorization-helper";

// Every reference handed out and not yet freed, so that a stale or made-up
// reference is refused rather than followed.
std::mutex sLiveMutex;
std::set<AuthorizationRef> sLive;

bool isLive(AuthorizationRef authorization)
{
    std::lock_guard<std::mutex> lock(sLiveMutex);
    return authorization && sLive.count(authorization) != 0;
}

std::string executableFolder()
{
    char path[4096];
    if (currentExecutablePath(path, sizeof path) <= 0)
        return std::string();
    std::string folder(path);
    return folder.substr(0, folder.rfind('/'));
}

bool isExecutable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Ends the helper: it stops at the end of its request pipe.
void endHelper(AuthorizationRef a)
{
    closeFd(a->toHelper);
    closeFd(a->fromHelper);
    if (a->helper > 0) {
        int status = 0;
        while (waitpid(a->helper, &status, 0) < 0 && errno == EINTR) {
        }
    }
    a->helper = -1;
}

// Starts the helper through the elevation program and waits until the user
// has answered the elevation program's prompt.
OSStatus startHelper(AuthorizationRef a)
{
    const char* elevation = getenv("MERIDON_ELEVATION_PROGRAM");
    if (!elevation || !*elevation)
        elevation = kDefaultElevationProgram;
    if (!isExecutable(elevation)) {
        fprintf(stderr, "Cannot ask for administrator rights: the elevation program %s is not installed"
                        " (Debian package pkexec)\n", elevation);
        fflush(stderr);
        return errAuthorizationDenied;
    }
    const std::string helper = executableFolder() + "/" + kHelperName;
    if (!isExecutable(helper)) {
        fprintf(stderr, "Cannot ask for administrator rights: %s is missing\n", helper.c_str());
        fflush(stderr);
        return errAuthorizationInternal;
    }

    // While this process is dumpable, every process of its user can open its
    // descriptors as /proc/<pid>/fd/N and so write requests to the helper,
    // which runs them as root, or replies in front of our next tool. Not
    // dumpable, /proc/<pid>/fd and ptrace are closed to them; this stays so
    // for the rest of the process (no core dumps either). The installer is
    // closed from its start already; any other program is from now on.
    if (!closeToOtherProcesses()) {
        fprintf(stderr, "Cannot ask for administrator rights: %s\n", strerror(errno));
        fflush(stderr);
        return errAuthorizationInternal;
    }

    int requests[2], replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0)
        return errAuthorizationInternal;
    if (pipe2(replies, O_CLOEXEC) != 0) {
        close(requests[0]);
        close(requests[1]);
        return errAuthorizationInternal;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], 0);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 1);
    char* argv[] = {const_cast<char*>(elevation), const_cast<char*>(helper.c_str()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, elevation, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(requests[0]);
    close(replies[1]);
    if (error != 0) {
        fprintf(stderr, "Cannot ask for administrator rights: %s: %s\n", elevation, strerror(error));
        fflush(stderr);
        close(requests[1]);
        close(replies[0]);
        return errAuthorizationDenied;
    }
    a->helper = pid;
    a->toHelper = requests[1];
    a->fromHelper = replies[0];

    char ready = 0;
    if (readExact(a->fromHelper, &ready, 1) && ready == kReady)
        return errAuthorizationSuccess;

    // The elevation program ended without starting the helper.
    closeFd(a->toHelper);
    closeFd(a->fromHelper);
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    a->helper = -1;
    if (waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 126)
        return errAuthorizationCanceled;
    return errAuthorizationDenied;
}

// Waits for the last tool; the exit code or 128 + signal in *exitStatus.
OSStatus finishTool(AuthorizationRef a, int* exitStatus)
{
    if (!a->toolPending)
        return errAuthorizationInternal;
    a->toolPending = false;
    if (a->tool > 0) {
        int status = 0;
        pid_t done;
        while ((done = waitpid(a->tool, &status, 0)) < 0 && errno == EINTR) {
        }
        a->tool = -1;
        // Not obtained (SIGCHLD ignored: the child was reaped unseen): a failure.
        if (done < 0)
            return errAuthorizationInternal;
        *exitStatus = exitCode(status);
        return errAuthorizationSuccess;
    }
    if (a->relay.joinable())
        a->relay.join();
    *exitStatus = a->toolExit;
    return a->relayStatus;
}

// Moves the helper's replies for one tool into the tool's pipe; writing
// stops (and the replies are still read) when the reader closes its end.
void relayReplies(AuthorizationRef a, int output)
{
    bool outputOpen = true;
    for (;;) {
        char kind = 0;
        if (!readExact(a->fromHelper, &kind, 1))
            break;
        if (kind == kOutput || kind == kDiagnostics) {
            uint32_t length = 0;
            if (!readExact(a->fromHelper, &length, sizeof length) || length > kChunk)
                break;
            char chunk[kChunk];
            if (!readExact(a->fromHelper, chunk, length))
                break;
            if (kind == kDiagnostics) {
                writeAll(2, chunk, length);
                continue;
            }
            if (output >= 0 && !writeAll(output, chunk, length))
                outputOpen = false;
            if (!outputOpen)
                closeFd(output);
        } else if (kind == kEnd) {
            closeFd(output);
        } else if (kind == kExit) {
            int32_t code = 0;
            if (!readExact(a->fromHelper, &code, sizeof code))
                break;
            closeFd(output);
            a->toolExit = code;
            a->relayStatus = code < 0 ? errAuthorizationInternal : errAuthorizationSuccess;
            return;
        } else {
            break;
        }
    }
    // The helper went away or spoke nonsense: it cannot be trusted with more.
    closeFd(output);
    a->relayStatus = errAuthorizationInternal;
    a->toolExit = 0;
    closeFd(a->toHelper);
}

bool sendRequest(int fd, const std::vector<const char*>& texts)
{
    std::string message(1, kTool);
    const uint32_t count = static_cast<uint32_t>(texts.size());
    message.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (const char* text : texts) {
        const uint32_t length = static_cast<uint32_t>(strlen(text));
        message.append(reinterpret_cast<const char*>(&length), sizeof length);
        message.append(text, length);
    }
    return writeAll(fd, message.data(), message.size());
}

OSStatus executeThroughHelper(AuthorizationRef a, const std::vector<const char*>& texts, FILE** communicationsPipe)
{
    if (a->toHelper < 0 || !sendRequest(a->toHelper, texts))
        return errAuthorizationInternal;
    char kind = 0;
    if (!readExact(a->fromHelper, &kind, 1))
        return errAuthorizationInternal;
    if (kind == kFailed) {
        int32_t error = 0;
        readExact(a->fromHelper, &error, sizeof error);
        return errAuthorizationToolExecuteFailure;
    }
    if (kind != kStarted)
        return errAuthorizationInternal;

    int output[2] = {-1, -1};
    if (communicationsPipe && pipe2(output, O_CLOEXEC) != 0)
        output[0] = output[1] = -1;
    a->relayStatus = errAuthorizationSuccess;
    a->toolPending = true;
    a->relay = std::thread(relayReplies, a, output[1]);
    if (communicationsPipe && output[0] >= 0 && !(*communicationsPipe = fdopen(output[0], "r")))
        close(output[0]);
    return errAuthorizationSuccess;
}

OSStatus executeAsRoot(AuthorizationRef a, const std::vector<const char*>& texts, FILE** communicationsPipe)
{
    int output[2] = {-1, -1};
    if (communicationsPipe && pipe2(output, O_CLOEXEC) != 0)
        return errAuthorizationInternal;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output[1] >= 0)
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // As the helper's tools: every signal's default action, none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    maclinux::giveDefaultSignals(&attributes);
    std::vector<char*> argv;
    for (const char* text : texts)
        argv.push_back(const_cast<char*>(text));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(output[1]);
    if (error != 0) {
        closeFd(output[0]);
        return errAuthorizationToolExecuteFailure;
    }
    a->tool = pid;
    a->toolPending = true;
    if (communicationsPipe && !(*communicationsPipe = fdopen(output[0], "r")))
        close(output[0]);
    return errAuthorizationSuccess;
}

// Whether the helper would take a request for this tool (see
// readToolRequest): an absolute path, and no more texts, nor longer ones,
// than it reads. It is refused here, before anyone is asked for rights; the
// same rules hold as root, so a tool runs or not whoever runs it.
bool acceptableRequest(const char* pathToTool, const char* const* arguments)
{
    if (pathToTool[0] != '/' || strlen(pathToTool) > kMaxTextLength)
        return false;
    uint32_t count = 1;
    for (const char* const* a = arguments; a && *a; ++a) {
        if (++count > kMaxTexts || strlen(*a) > kMaxTextLength)
            return false;
    }
    return true;
}

bool onlyAdminRight(const AuthorizationRights* rights)
{
    for (uint32_t i = 0; i < rights->count; ++i) {
        const char* name = rights->items[i].name;
        if (!name || strcmp(name, kAuthorizationRightExecute) != 0)
            return false;
    }
    return true;
}

} // namespace

bool closeToOtherProcesses()
{
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

std::string localToolPath(const char* pathToTool)
{
    const std::string path(pathToTool);
    if (path == "/usr/bin/defaults")
        return executableFolder() + "/defaults";
    if (isExecutable(path) || path.find('/') == std::string::npos)
        return path;
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string candidate = folder + name;
        if (isExecutable(candidate))
            return candidate;
    }
    return path;
}

OSStatus authorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization)
{
    if (!authorization)
        return errAuthorizationInvalidPointer;
    *authorization = nullptr;
    AuthorizationRef created = new AuthorizationOpaqueRef;
    {
        std::lock_guard<std::mutex> lock(sLiveMutex);
        sLive.insert(created);
    }
    if (rights && rights->count > 0) {
        const OSStatus status = authorizationCopyRights(created, rights, environment, flags);
        if (status != errAuthorizationSuccess) {
            authorizationFree(created, kAuthorizationFlagDefaults);
            return status;
        }
    }
    *authorization = created;
    return errAuthorizationSuccess;
}

OSStatus authorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* /*environment*/, AuthorizationFlags flags)
{
    if (!isLive(authorization))
        return errAuthorizationInvalidRef;
    if (!rights || (rights->count > 0 && !rights->items))
        return errAuthorizationInvalidSet;
    if (!onlyAdminRight(rights))
        return errAuthorizationDenied;
    if (rights->count == 0 || authorization->admin)
        return errAuthorizationSuccess;
    if (!(flags & kAuthorizationFlagExtendRights))
        return errAuthorizationDenied;
    if (geteuid() == 0) {
        authorization->admin = authorization->asRoot = true;
        return errAuthorizationSuccess;
    }
    // Polkit shows its own prompt text; the caller's "prompt" item has no
    // place to go there.
    if (!(flags & kAuthorizationFlagInteractionAllowed))
        return errAuthorizationInteractionNotAllowed;
    const OSStatus status = startHelper(authorization);
    if (status == errAuthorizationSuccess)
        authorization->admin = true;
    return status;
}

OSStatus authorizationFree(AuthorizationRef authorization, AuthorizationFlags /*flags*/)
{
    if (!isLive(authorization))
        return errAuthorizationInvalidRef;
    int ignored = 0;
    if (authorization->toolPending)
        finishTool(authorization, &ignored);
    endHelper(authorization);
    {
        std::lock_guard<std::mutex> lock(sLiveMutex);
        sLive.erase(authorization);
    }
    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus authorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags /*options*/, const char* const* arguments,
                                            FILE** communicationsPipe)
{
    if (communicationsPipe)
        *communicationsPipe = nullptr;
    if (!isLive(authorization))
        return errAuthorizationInvalidRef;
    if (!pathToTool || !*pathToTool)
        return errAuthorizationInvalidPointer;
    if (!acceptableRequest(pathToTool, arguments))
        return errAuthorizationToolExecuteFailure;
    if (!authorization->admin) {
        AuthorizationItem item = {kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights = {1, &item};
        const OSStatus status = authorizationCopyRights(authorization, &rights, nullptr,
                                                        kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights);
        if (status != errAuthorizationSuccess)
            return status;
    }
    int ignored = 0;
    if (authorization->toolPending)
        finishTool(authorization, &ignored);

    const std::string tool = localToolPath(pathToTool);
    std::vector<const char*> texts{tool.c_str()};
    for (const char* const* a = arguments; a && *a; ++a)
        texts.push_back(*a);
    if (authorization->asRoot)
        return executeAsRoot(authorization, texts, communicationsPipe);
    return executeThroughHelper(authorization, texts, communicationsPipe);
}

OSStatus authorizationWaitForTool(AuthorizationRef authorization, int* exitStatus)
{
    if (!isLive(authorization))
        return errAuthorizationInvalidRef;
    if (!exitStatus)
        return errAuthorizationInvalidPointer;
    return finishTool(authorization, exitStatus);
}

} // namespace maclinux
