#pragma once
// Administrator rights as macOS Authorization Services grants them, on Linux.
//
// The one right this system asks for is "system.privilege.admin". A process
// that already runs as root holds it without a prompt and runs its tools
// itself. Any other process asks the system's elevation program (polkit's
// pkexec) to start our privileged helper, "authorization-helper", once per
// authorization; the helper runs each requested tool as root, relays its
// output and reports how it ended. The helper reads requests only from the
// pipe it inherited from this process and ends when the authorization is
// freed (the pipe closes). Before it starts the helper, this process makes
// itself non-dumpable for good, so that no other process of its user can
// reach those pipes through /proc/<pid>/fd (nor ptrace it); it leaves no core
// dump after that. A program that may ask for rights does so first thing at
// its start (closeToOtherProcesses): a descriptor of /proc/<pid>/mem opened
// while it was still dumpable would stay usable afterwards.
//
// The elevation program is /usr/bin/pkexec; the environment variable
// MERIDON_ELEVATION_PROGRAM names another one (tests use stand-ins that grant,
// cancel or refuse). Its exit status 126 means the user dismissed the dialog
// (errAuthorizationCanceled), 127 that the user is not authorized
// (errAuthorizationDenied). An elevation program that is not installed is a
// refusal, reported on standard error.
//
// Tool paths are the macOS ones. "/usr/bin/defaults" runs our own `defaults`
// program, and the helper, both from the folder of the running executable
// (inside a bundle: "<bundle>/Contents/MacOS"). A tool that is not at its
// macOS path runs from where this system keeps it (/usr/sbin, /usr/bin,
// /sbin, /bin).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

typedef int32_t OSStatus;
typedef uint32_t AuthorizationFlags;
typedef struct AuthorizationOpaqueRef* AuthorizationRef;

struct AuthorizationItem {
    const char* name;
    size_t valueLength;
    void* value;
    uint32_t flags;
};

struct AuthorizationItemSet {
    uint32_t count;
    AuthorizationItem* items;
};
typedef AuthorizationItemSet AuthorizationRights;
typedef AuthorizationItemSet AuthorizationEnvironment;

enum : AuthorizationFlags {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1 << 0,
    kAuthorizationFlagExtendRights = 1 << 1,
    kAuthorizationFlagPartialRights = 1 << 2,
    kAuthorizationFlagDestroyRights = 1 << 3,
    kAuthorizationFlagPreAuthorize = 1 << 4,
};

enum : OSStatus {
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidSet = -60001,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationInvalidPointer = -60004,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationInteractionNotAllowed = -60007,
    errAuthorizationInternal = -60008,
    errAuthorizationToolExecuteFailure = -60031,
};

// Item names of the rights and environment.
#define kAuthorizationRightExecute "system.privilege.admin"
#define kAuthorizationEnvironmentPrompt "prompt"

namespace maclinux {

// AuthorizationCreate: a new reference; with rights, they are requested as
// authorizationCopyRights does, and a refused request frees the reference
// again (null at the address).
OSStatus authorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);

// AuthorizationCopyRights without a copy of the granted rights. Only the
// administrator right exists; any other right is denied. Asking needs
// kAuthorizationFlagExtendRights and, for a process that is not root,
// kAuthorizationFlagInteractionAllowed.
OSStatus authorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment, AuthorizationFlags flags);

// AuthorizationFree: waits for a tool still running, ends the helper and
// releases the reference. kAuthorizationFlagDestroyRights is accepted; rights
// are never shared, so they always end with the reference.
OSStatus authorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

// AuthorizationExecuteWithPrivileges: starts the tool as root with the
// arguments (a null-terminated vector that does not repeat the path) and
// standard input from /dev/null. On success *communicationsPipe, when asked
// for, reads the tool's standard output until the tool closes it; the tool's
// standard error is this process's. A reference that does not hold the
// right asks for it first, with interaction allowed. Through the helper the
// tool starts in "/" with PATH=/usr/sbin:/usr/bin:/sbin:/bin as its whole
// environment (a sanitizer build keeps the sanitizers' options), only its
// three standard descriptors, every signal's default action with none
// blocked, and root's resource limits (file size and the others, not the
// caller's). A path that is not
// absolute, more than 4,095 arguments or a text over 1 MiB start nothing
// (errAuthorizationToolExecuteFailure, before rights are asked for); the
// next tool runs as usual.
OSStatus authorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, const char* const* arguments,
                                            FILE** communicationsPipe);

// What the platform call cannot tell: how the last tool started under the
// reference ended. Waits for it; *exitStatus is its exit code, or 128 plus
// the signal number when a signal ended it. A status that could not be had
// (SIGCHLD ignored in this process or, before it reset it, in the helper)
// is errAuthorizationInternal, never a success. Call it after reading the
// pipe to its end (or closing it).
OSStatus authorizationWaitForTool(AuthorizationRef authorization, int* exitStatus);

// Makes this process non-dumpable for the rest of its life: no other process
// of its user can open its /proc/<pid>/mem or /proc/<pid>/fd entries or
// ptrace it from then on (root aside), and it leaves no core dump. What was
// opened before stays open, so a program that may hold rights calls this
// first thing in main, before any thread. False, with errno, if it failed.
bool closeToOtherProcesses();

// The program that runs for a macOS tool path on this machine (see above).
std::string localToolPath(const char* pathToTool);

} // namespace maclinux
