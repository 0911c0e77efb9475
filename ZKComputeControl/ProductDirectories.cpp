#include "ZKComputeControl/ProductDirectories.h"

#include "MacXUtils/Logging.h"
#include "ZKComputeControl/PrivilegedSteps.h"
#include "ZKComputeControl/SetupMessages.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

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

// The mode argument of the privileged mkdir.
std::string modeArgument(mode_t mode)
{
    return formatMessage("%o", static_cast<unsigned>(mode));
}

// The privileged mkdir step of operation, which logs a failure. The runner
// reports the tool's exit status, and mkdir fails for a folder that is already
// there; the step only needs the folder to exist afterwards, which also keeps
// a folder that was not made from passing for one that was.
bool makeFolderPrivileged(const char* operation, const std::string& modeText, const char* path)
{
    if (runPrivileged("/bin/mkdir", {"-m", modeText.c_str(), path}))
        return true;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    log_msg("%s: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", operation, "-m", modeText.c_str(), path);
    return false;
}

// The privileged end of an operation that makes a folder for the user: mkdir,
// then chown to owner. A failed step is logged as operation's, with the chown
// named as chownAsLogged, and so is success.
enum class UserFolderStep { None, Mkdir, Chown };

UserFolderStep makeUserFolderPrivileged(const char* operation, const std::string& modeText, const char* path,
                                        const std::string& owner, const char* chownAsLogged)
{
    if (!makeFolderPrivileged(operation, modeText, path))
        return UserFolderStep::Mkdir;
    if (!runPrivilegedStep(StepReport::LogOnly, "/usr/sbin/chown", {owner.c_str(), path},
                           "%s: runCommandWithAuthority(%s %s %s) failed\n", operation, chownAsLogged, owner.c_str(),
                           path))
        return UserFolderStep::Chown;
    log_msg("%s: succeeded\n", operation);
    return UserFolderStep::None;
}

// How the first, plain mkdir of an operation went.
enum class PlainMkdir { Made, Failed, Refused, GoPrivileged };

// mkdir of path without rights. Where that fails for all users, privileges are
// asked for, so that the operation can go on with the privileged tools.
PlainMkdir mkdirOrGetPrivileges(const char* operation, const char* path, mode_t mode)
{
    if (mkdir(path, mode) == 0) {
        // Open to every user whatever the umask; the group's write comes with
        // the group admin, from fixupDirectory.
        if (chmod(path, kPrivateMode) != 0) {
            reportPathError((std::string(operation) + ": Unable to set the mode of %s, %s\n").c_str(), path, errno);
            return PlainMkdir::Failed;
        }
        log_msg("%s: made dir %s w/o needing privs, checking for fixup\n", operation, path);
        return PlainMkdir::Made;
    }
    const int err = errno;
    reportPathError((std::string(operation) + ": Unable to mkdir %s, %s\n").c_str(), path, err);
    if (!gSystemScope) {
        log_msg("%s: gSystemScope = 0, user not privileged\n", operation);
        return PlainMkdir::Failed;
    }
    log_msg("%s: trying to mkdir %s with trampoline\n", operation, path);
    return havePrivileges() ? PlainMkdir::GoPrivileged : PlainMkdir::Refused;
}

// parent + "/" + subfolder into a buffer of kPathBufferSize bytes; a path that
// does not fit is refused with a message rather than cut short.
bool composeSubPath(const char* operation, const char* parent, const char* subfolder, char* buffer)
{
    const int length = snprintf(buffer, kPathBufferSize, "%s/%s", parent, subfolder);
    if (length >= 0 && static_cast<size_t>(length) < kPathBufferSize)
        return true;
    buffer[0] = '\0';
    reportBoth("%s: the path of %s in %s is longer than %d bytes\n", operation, subfolder, parent,
               static_cast<int>(kPathBufferSize - 1));
    return false;
}

} // namespace

int fixupDirectory(const char* path)
{
    if (!gSystemScope)
        return kFolderReady;

    struct stat st;
    if (stat(path, &st) != 0) {
        reportPathError("fixupDirectory: Unable to determine status of directory...\n    %s\n%s\n", path, errno);
        return kFixupNoStatus;
    }
    if (!S_ISDIR(st.st_mode)) {
        reportBoth("fixupDirectory: %s is not a directory.\n", path);
        return kFixupNotAFolder;
    }

    bool groupChanged = false;
    // Without the group the folder keeps the group it has; only its mode is repaired.
    if (gAdminGid != kNoSuchGroup && st.st_gid != gAdminGid) {
        if (chown(path, static_cast<uid_t>(-1), gAdminGid) == 0) {
            groupChanged = true;
        } else if (!isRefused(errno)) {
            reportPathError("fixupDirectory: Unable to change group to 'admin' on directory...\n    %s\n%s\n", path,
                            errno);
            return kFixupChgrpFailed;
        } else {
            log_msg("fixupDirectory: trying to set chown group-admin perms on %s\n", path);
            if (!havePrivileges())
                return kFixupPrivilegesRefused;
            if (!runPrivilegedStep(StepReport::StderrAndLog, "/usr/bin/chgrp", {groupArgument(gAdminGid).c_str(), path},
                                   "fixupDirectory: Unable to change group to 'admin' on directory %s\n", path))
                return kFixupPrivilegedChgrpFailed;
            groupChanged = true;
        }
    }

    if (st.st_mode & S_IWGRP) {
        if (groupChanged)
            log_msg("fixupDirectory: succeeded\n");
        return kFolderReady;
    }

    // Exactly 0775: set-id and sticky bits go too.
    if (chmod(path, kSharedMode) != 0) {
        if (!isRefused(errno)) {
            reportPathError("fixupDirectory: Unable to add group write permission on directory...\n    %s\n%s\n", path,
                            errno);
            return kFixupChmodFailed;
        }
        log_msg("fixupDirectory: trying to set chmod group-admin perms on %s\n", path);
        if (!havePrivileges())
            return kFixupPrivilegesRefused;
        if (!runPrivilegedStep(StepReport::StderrAndLog, "/bin/chmod", {"0775", path},
                               "fixupDirectory: Unable to add group write permission on directory %s\n", path))
            return kFixupPrivilegedChmodFailed;
    }
    log_msg("fixupDirectory: succeeded\n");
    return kFolderReady;
}

int createProductDirectory(const char* path)
{
    const gid_t adminGid = getGroupId("admin");
    const mode_t mode = folderMode();

    const PlainMkdir plain = mkdirOrGetPrivileges("createProductDirectory", path, mode);
    if (plain == PlainMkdir::Made)
        return fixupDirectory(path);
    if (plain != PlainMkdir::GoPrivileged)
        return plain == PlainMkdir::Failed ? kProductMkdirFailed : kProductPrivilegesRefused;

    // This operation's log has always named the chown "/bin/usr/sbin/chown".
    const UserFolderStep failed = makeUserFolderPrivileged("createProductDirectory", modeArgument(mode), path,
                                                           ownerArgument(getuid(), adminGid), "/bin/usr/sbin/chown");
    if (failed != UserFolderStep::None)
        return failed == UserFolderStep::Mkdir ? kProductPrivilegedMkdirFailed : kProductPrivilegedChownFailed;
    return kFolderReady;
}

int createResourceDirectory(const char* parent, const char* subfolder)
{
    const gid_t adminGid = getGroupId("admin");
    char path[kPathBufferSize];
    if (!composeSubPath("createResourceDirectory", parent, subfolder, path))
        return kResourcePathTooLong;
    const mode_t mode = folderMode();

    const PlainMkdir plain = mkdirOrGetPrivileges("createResourceDirectory", parent, mode);
    if (plain == PlainMkdir::Made) {
        fixupDirectory(parent);
        log_msg("createResourceDirectory: making dir %s w/o needing privs\n", path);
        return createProductDirectory(path);
    }
    if (plain != PlainMkdir::GoPrivileged)
        return plain == PlainMkdir::Failed ? kResourceMkdirFailed : kResourcePrivilegesRefused;

    const std::string modeText = modeArgument(mode);
    const std::string gid = groupArgument(adminGid);
    if (!makeFolderPrivileged("createResourceDirectory", modeText, parent))
        return kResourcePrivilegedMkdirFailed;
    // Without the group the parent keeps the group the privileged mkdir gave it.
    if (adminGid != kNoSuchGroup
        && !runPrivilegedStep(StepReport::LogOnly, "/usr/bin/chgrp", {gid.c_str(), parent},
                              "createResourceDirectory: runCommandWithAuthority(/usr/bin/chgrp %s %s) failed\n",
                              gid.c_str(), parent))
        return kResourcePrivilegedChgrpFailed;
    const UserFolderStep failed = makeUserFolderPrivileged("createResourceDirectory", modeText, path,
                                                           ownerArgument(getuid(), adminGid), "/usr/sbin/chown");
    if (failed != UserFolderStep::None)
        return failed == UserFolderStep::Mkdir ? kResourcePrivilegedSubMkdirFailed : kResourcePrivilegedSubChownFailed;
    return kFolderReady;
}

int verifyResourceDirectory(const char* parent, const char* subfolder)
{
    // Refuse a sub-folder path that cannot be composed before anything is changed.
    char path[kPathBufferSize];
    if (!composeSubPath("verifyResourceDirectory", parent, subfolder, path))
        return kVerifyResourceFailed;

    struct stat st;
    if (stat(parent, &st) != 0) {
        if (errno == ENOENT) {
            log_msg("verifyResourceDirectory: %s does not exist, creating\n", parent);
            return createResourceDirectory(parent, subfolder);
        }
        reportPathError("verifyResourceDirectory: Unable to determine status of file...\n    %s\n%s\n", parent, errno);
        return kVerifyResourceFailed;
    }
    const bool otherGroup = gAdminGid != kNoSuchGroup && st.st_gid != gAdminGid;
    if (gSystemScope && (st.st_mode != (S_IFDIR | kSharedMode) || otherGroup)) {
        reportBoth("verifyResourceDirectory: \"%s\" exists and has owner %d group %d and mode %o\n", parent,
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
    reportPathError("verifyResourceDirectory: Unable to determine status of directory...\n    %s\n%s\n", path, errno);
    return kVerifyResourceFailed;
}
