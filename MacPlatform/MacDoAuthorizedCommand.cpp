/*
 * Obtains the process's administrator authorization and runs system tools as root under it through
 * the maclinux authorization calls. createAuthority creates the authorization with a prompt and
 * asks for the execute right; if that right is refused, it releases the authorization again
 * through freeAuthority. Each runner starts the tool and drains its output pipe to standard error
 * or to a log. It then waits for the tool, so the tool's exit status decides success. The log
 * runner time-stamps its records with MDAC_log_datestr, and it treats a tool that printed nothing
 * as failed.
 */
#include "MacPlatform/MacDoAuthorizedCommand.h"

#include "MacXUtils/Logging.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

AuthorizationRef gMacAuthorizationRef = nullptr;

namespace {

const char kPrompt[] = "Meridon '14 needs to configure itself to run on your system.";

// Tool output moves in chunks of this size at most.
constexpr size_t kChunk = 128;

// One read of the tool's pipe: the byte count, 0 at its end.
ssize_t readChunk(FILE* pipe, char* buffer)
{
    ssize_t n;
    while ((n = read(fileno(pipe), buffer, kChunk)) < 0 && errno == EINTR) {
    }
    return n < 0 ? 0 : n;
}

// The platform call cannot see how a started tool ended; ours can, and a
// tool that failed or was killed must not count as done.
OSStatus toolResult(AuthorizationRef authorization, OSStatus started)
{
    // When the tool never started, there is nothing to wait for: the start status is the result.
    if (started != errAuthorizationSuccess)
        return started;
    int exitStatus = 0;
    const OSStatus waited = maclinux::authorizationWaitForTool(authorization, &exitStatus);
    // The exit status becomes the OSStatus, so exit 0 counts as errAuthorizationSuccess and, for
    // example, exit 1 is reported as status=1.
    return waited != errAuthorizationSuccess ? waited : exitStatus;
}

} // namespace

extern "C" {

bool createAuthority(AuthorizationRef* authorization)
{
    // The length leaves out the terminating NUL that sizeof counts.
    AuthorizationItem promptItem = {kAuthorizationEnvironmentPrompt, sizeof kPrompt - 1,
                                    const_cast<char*>(kPrompt), 0};
    AuthorizationEnvironment environment = {1, &promptItem};
    OSStatus status = maclinux::authorizationCreate(
        nullptr, &environment, kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights, authorization);
    if (status != errAuthorizationSuccess) {
        fprintf(stderr, "AuthorizationCreate failed: status=%d\n", static_cast<int>(status));
        fflush(stderr);
        *authorization = nullptr;
        return false;
    }

    AuthorizationItem right = {kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights = {1, &right};
    // Pre-authorizing the execute right makes the prompt appear now, rather than at the first tool
    // run.
    status = maclinux::authorizationCopyRights(*authorization, &rights, nullptr,
                                               kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights
                                                   | kAuthorizationFlagPreAuthorize);
    if (status == errAuthorizationSuccess)
        return true;
    fprintf(stderr, "AuthorizationCopyRights failed: status=%d", static_cast<int>(status));
    fflush(stderr);
    freeAuthority(authorization);
    return false;
}

void freeAuthority(AuthorizationRef* authorization)
{
    maclinux::authorizationFree(*authorization, kAuthorizationFlagDestroyRights);
    *authorization = nullptr;
}

bool runCommandWithAuthority(AuthorizationRef authorization, const char* tool, const char* const* arguments)
{
    FILE* pipe = nullptr;
    const OSStatus started = maclinux::authorizationExecuteWithPrivileges(authorization, tool, kAuthorizationFlagDefaults,
                                                                          arguments, &pipe);
    // The pipe is read to its end before the wait, so a tool writing much output cannot block on a
    // full pipe while this process waits for it.
    if (pipe) {
        char buffer[kChunk];
        ssize_t n;
        while ((n = readChunk(pipe, buffer)) > 0)
            fwrite(buffer, 1, static_cast<size_t>(n), stderr);
        fclose(pipe);
    }
    const OSStatus status = toolResult(authorization, started);
    if (status == errAuthorizationSuccess)
        return true;

    fprintf(stderr, "AuthorizationExecuteWithPrivileges failed: %s\n", tool);
    // A null argument vector prints no arguments; the loop stops at the closing null entry.
    for (const char* const* a = arguments; a && *a; ++a)
        fprintf(stderr, " %s\n", *a);
    fprintf(stderr, " status=%d\n", static_cast<int>(status));
    fflush(stderr);
    return false;
}

bool runCommandWithAuthorityToLog(AuthorizationRef authorization, const char* tool, const char* const* arguments,
                                  FILE* log)
{
    if (!log) {
        fprintf(stderr, "Requested runCommandWithAuthorityWithLog, but log is not open\n");
        return false;
    }
    // 64 bytes exceeds the 26 that MDAC_log_datestr needs.
    char stamp[64];
    MDAC_log_datestr(stamp);
    fprintf(log, "%s: Executing AuthorizationExecuteWithPrivileges: %s", stamp, tool);
    for (const char* const* a = arguments; a && *a; ++a)
        fprintf(log, " \"%s\"", *a);
    fprintf(log, "\n");
    fflush(log);

    FILE* pipe = nullptr;
    const OSStatus started = maclinux::authorizationExecuteWithPrivileges(authorization, tool, kAuthorizationFlagDefaults,
                                                                          arguments, &pipe);
    fflush(log);
    bool output = false;
    if (pipe) {
        char buffer[kChunk];
        ssize_t n;
        while ((n = readChunk(pipe, buffer)) > 0) {
            // The output heading is written once, just before the first chunk; output also records
            // whether the tool printed anything.
            if (!output) {
                MDAC_log_datestr(stamp);
                fprintf(log, "%s: STDOUT command output:\n", stamp);
                output = true;
            }
            fwrite(buffer, 1, static_cast<size_t>(n), log);
        }
        fclose(pipe);
        fflush(log);
    }
    const OSStatus status = toolResult(authorization, started);
    // Success needs both printed output and status 0: a tool that exits 0 silently falls to the
    // no-output branch and yields false.
    if (output && status == errAuthorizationSuccess)
        return true;
    if (output) {
        // stamp still holds the time of the first output chunk here, not the time of the failure.
        fprintf(log, "%s: AuthorizationExecuteWithPrivileges failed: %s status %d\n", stamp, tool, static_cast<int>(status));
        fprintf(log, " status=%d\n", static_cast<int>(status));
    } else {
        fprintf(log, "%s: No STDOUT output returned from command- handling as error\n", stamp);
    }
    fflush(log);
    return false;
}

void MDAC_log_datestr(char* buffer)
{
    // The same time stamp as the process log's: asctime's form without its line end.
    log_datestr(buffer);
}

} // extern "C"
