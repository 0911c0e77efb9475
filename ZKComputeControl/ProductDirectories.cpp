#include "ZKComputeControl/ProductDirectories.h"

#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/PrivilegeDialogs.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// An error goes to standard error at once and then, with the same format and
// arguments, to the process log.
#define REPORT_BOTH(...)                 \
    do {                                 \
        fprintf(stderr, __VA_ARGS__);    \
        fflush(stderr);                  \
        log_msg(__VA_ARGS__);            \
    } while (0)

namespace {

// Room for a composed sub-folder path and its terminating NUL.
const size_t kPathBufferSize = 4096;
const mode_t kSharedMode = 0775;
const mode_t kPrivateMode = 0755;

mode_t folderMode()
{
    return gSystemScope ? kSharedMode : kPrivateMode;
}

bool isRefused(int error)
{
    return error == EPERM || error == EACCES;
}

// Privileges are asked for only while none are held.
bool havePrivileges()
{
    return gMacAuthorizationRef || establishPrivsForSetup() == 0;
}

// Runs tool with args under the held authorization.
bool runPrivileged(const char* tool, std::initializer_list<const char*> args)
{
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    return runCommandWithAuthority(gMacAuthorizationRef, tool, argv.data());
}

// The privileged mkdir step. The runner reports the tool's exit status, and
// mkdir fails for a folder that is already there; the step only needs the
// folder to exist afterwards, which also keeps a folder that was not made
// from passing for one that was.
bool makeFolderPrivileged(const char* modeText, const char* path)
{
    if (runPrivileged("/bin/mkdir", {"-m", modeText, path}))
        return true;
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// parent + "/" + subfolder into a buffer of kPathBufferSize bytes; a path that
// does not fit is refused with a message rather than cut short.
bool composeSubPath(const char* operation, const char* parent, const char* subfolder, char* buffer)
{
    const int length = snprintf(buffer, kPathBufferSize, "%s/%s", parent, subfolder);
    if (length >= 0 && static_cast<size_t>(length) < kPathBufferSize)
        return true;
    buffer[0] = '\0';
    REPORT_BOTH("%s: the path of %s in %s is longer than %d bytes\n", operation, subfolder, parent,
                static_cast<int>(kPathBufferSize - 1));
    return false;
}

} // namespace

int fixupDirectory(const char* path)
{
    if (!gSystemScope)
        return 0;

    struct stat st;
    if (stat(path, &st) != 0) {
        const char* error = strerror(errno);
        REPORT_BOTH("fixupDirectory: Unable to determine status of directory...\n    %s\n%s\n", path, error);
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        REPORT_BOTH("fixupDirectory: %s is not a directory.\n", path);
        return 2;
    }

    bool groupChanged = false;
    if (st.st_gid != gAdminGid) {
        if (chown(path, static_cast<uid_t>(-1), gAdminGid) == 0) {
            groupChanged = true;
        } else if (!isRefused(errno)) {
            const char* error = strerror(errno);
            REPORT_BOTH("fixupDirectory: Unable to change group to 'admin' on directory...\n    %s\n%s\n", path, error);
            return 4;
        } else {
            log_msg("fixupDirectory: trying to set chown group-admin perms on %s\n", path);
            if (!havePrivileges())
                return 4;
            char gid[16];
            snprintf(gid, sizeof gid, "%d", static_cast<int>(gAdminGid));
            if (!runPrivileged("/usr/bin/chgrp", {gid, path})) {
                REPORT_BOTH("fixupDirectory: Unable to change group to 'admin' on directory %s\n", path);
                return 3;
            }
            groupChanged = true;
        }
    }

    if (st.st_mode & S_IWGRP) {
        if (groupChanged)
            log_msg("fixupDirectory: succeeded\n");
        return 0;
    }

    // Exactly 0775: set-id and sticky bits go too.
    if (chmod(path, kSharedMode) != 0) {
        if (!isRefused(errno)) {
            const char* error = strerror(errno);
            REPORT_BOTH("fixupDirectory: Unable to add group write permission on directory...\n    %s\n%s\n", path, error);
            return 6;
        }
        log_msg("fixupDirectory: trying to set chmod group-admin perms on %s\n", path);
        if (!havePrivileges())
            return 4;
        if (!runPrivileged("/bin/chmod", {"0775", path})) {
            REPORT_BOTH("fixupDirectory: Unable to add group write permission on directory %s\n", path);
            return 5;
        }
    }
    log_msg("fixupDirectory: succeeded\n");
    return 0;
}

int createProductDirectory(const char* path)
{
    const gid_t adminGid = getGroupId("admin");
    const mode_t mode = folderMode();

    if (mkdir(path, mode) == 0) {
        log_msg("createProductDirectory: made dir %s w/o needing privs, checking for fixup\n", path);
        return fixupDirectory(path);
    }
    const char* error = strerror(errno);
    REPORT_BOTH("createProductDirectory: Unable to mkdir %s, %s\n", path, error);
    if (!gSystemScope) {
        log_msg("createProductDirectory: gSystemScope = 0, user not privileged\n");
        return 3;
    }

    log_msg("createProductDirectory: trying to mkdir %s with trampoline\n", path);
    if (!havePrivileges())
        return 4;

    char modeText[8];
    snprintf(modeText, sizeof modeText, "%o", static_cast<unsigned>(mode));
    if (!makeFolderPrivileged(modeText, path)) {
        log_msg("createProductDirectory: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", "-m", modeText, path);
        return 1;
    }
    const uid_t user = getuid();
    char owner[32];
    snprintf(owner, sizeof owner, "%d:%d", static_cast<int>(user), static_cast<int>(adminGid));
    if (!runPrivileged("/usr/sbin/chown", {owner, path})) {
        log_msg("createProductDirectory: runCommandWithAuthority(/bin/usr/sbin/chown %s %s) failed\n", owner, path);
        return 2;
    }
    log_msg("createProductDirectory: succeeded\n");
    return 0;
}

int createResourceDirectory(const char* parent, const char* subfolder)
{
    const gid_t adminGid = getGroupId("admin");
    char path[kPathBufferSize];
    if (!composeSubPath("createResourceDirectory", parent, subfolder, path))
        return 1;
    const mode_t mode = folderMode();

    if (mkdir(parent, mode) == 0) {
        log_msg("createResourceDirectory: made dir %s w/o needing privs, checking for fixup\n", parent);
        fixupDirectory(parent);
        log_msg("createResourceDirectory: making dir %s w/o needing privs\n", path);
        return createProductDirectory(path);
    }
    const char* error = strerror(errno);
    REPORT_BOTH("createResourceDirectory: Unable to mkdir %s, %s\n", parent, error);
    if (!gSystemScope) {
        log_msg("createResourceDirectory: gSystemScope = 0, user not privileged\n");
        return 5;
    }

    log_msg("createResourceDirectory: trying to mkdir %s with trampoline\n", parent);
    if (!havePrivileges())
        return 4;

    char modeText[8];
    snprintf(modeText, sizeof modeText, "%o", static_cast<unsigned>(mode));
    char gid[16];
    snprintf(gid, sizeof gid, "%d", static_cast<int>(adminGid));
    const uid_t user = getuid();
    char owner[32];
    snprintf(owner, sizeof owner, "%d:%d", static_cast<int>(user), static_cast<int>(adminGid));

    if (!makeFolderPrivileged(modeText, parent)) {
        log_msg("createResourceDirectory: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", "-m", modeText, parent);
        return 1;
    }
    if (!runPrivileged("/usr/bin/chgrp", {gid, parent})) {
        log_msg("createResourceDirectory: runCommandWithAuthority(/usr/bin/chgrp %s %s) failed\n", gid, parent);
        return 2;
    }
    if (!makeFolderPrivileged(modeText, path)) {
        log_msg("createResourceDirectory: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", "-m", modeText, path);
        return 3;
    }
    if (!runPrivileged("/usr/sbin/chown", {owner, path})) {
        log_msg("createResourceDirectory: runCommandWithAuthority(/usr/sbin/chown %s %s) failed\n", owner, path);
        return 4;
    }
    log_msg("createResourceDirectory: succeeded\n");
    return 0;
}

int verifyResourceDirectory(const char* parent, const char* subfolder)
{
    // Refuse a sub-folder path that cannot be composed before anything is changed.
    char path[kPathBufferSize];
    if (!composeSubPath("verifyResourceDirectory", parent, subfolder, path))
        return 1;

    struct stat st;
    if (stat(parent, &st) != 0) {
        if (errno == ENOENT) {
            log_msg("verifyResourceDirectory: %s does not exist, creating\n", parent);
            return createResourceDirectory(parent, subfolder);
        }
        const char* error = strerror(errno);
        REPORT_BOTH("verifyResourceDirectory: Unable to determine status of file...\n    %s\n%s\n", parent, error);
        return 1;
    }
    if (gSystemScope && (st.st_mode != (S_IFDIR | kSharedMode) || st.st_gid != gAdminGid)) {
        REPORT_BOTH("verifyResourceDirectory: \"%s\" exists and has owner %d group %d and mode %o\n", parent,
                    static_cast<int>(st.st_uid), static_cast<int>(st.st_gid), static_cast<unsigned>(st.st_mode));
    }
    const int parentResult = fixupDirectory(parent);
    log_msg("verifyResourceDirectory: fixup of %s returned %d\n", parent, parentResult);

    if (stat(path, &st) == 0) {
        log_msg("verifyResourceDirectory: checking %s for fixup\n", path);
        return fixupDirectory(path);
    }
    if (errno == ENOENT) {
        log_msg("verifyResourceDirectory: %s does not exist, creating\n", path);
        return createProductDirectory(path);
    }
    const char* error = strerror(errno);
    REPORT_BOTH("verifyResourceDirectory: Unable to determine status of directory...\n    %s\n%s\n", path, error);
    return 1;
}
