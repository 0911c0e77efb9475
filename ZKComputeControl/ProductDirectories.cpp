#include "ZKComputeControl/ProductDirectories.h"

#include "MacXUtils/Logging.h"
#include "ZKComputeControl/HeldFolder.h"
#include "ZKComputeControl/PrivilegedSteps.h"
#include "ZKComputeControl/SetupMessages.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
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

// Where a step finds a name: the folder that holds it, held open, and the
// name's last part in it. path is the whole name, as messages give it.
struct Place {
    HeldFolder folder;
    std::string name;
};

// path's last part, trailing slashes aside, and what comes before it.
void splitLast(const char* path, std::string& above, std::string& last)
{
    std::string whole(path);
    while (whole.size() > 1 && whole.back() == '/')
        whole.pop_back();
    const size_t cut = whole.rfind('/');
    above = cut == std::string::npos ? "." : cut == 0 ? "/" : whole.substr(0, cut);
    last = cut == std::string::npos ? whole : whole.substr(cut + 1);
}

Place placeOf(const char* path)
{
    Place place;
    std::string above;
    splitLast(path, above, place.name);
    place.folder = HeldFolder::walk(above);
    // A last part that only root can have made a link, and can change, is
    // followed as the folders above it are.
    std::string target;
    for (int links = 0; links < HeldFolder::kMostLinks && place.folder.isHeld() && place.folder.rootsLink(place.name, target); ++links) {
        splitLast(target.c_str(), above, place.name);
        HeldFolder next = target[0] == '/' ? HeldFolder::walk(above) : place.folder.below(above);
        place.folder = std::move(next);
    }
    return place;
}

// relative (which may hold slashes) below a held folder.
Place placeBelow(const HeldFolder& base, const char* relative)
{
    Place place;
    std::string above;
    splitLast(relative, above, place.name);
    place.folder = base.below(above);
    return place;
}

// lstat of the place's name: 0, or the errno that a stat of its path would
// give (the walk's, where the folder above could not be held).
int statPlace(const Place& place, struct stat& st)
{
    if (!place.folder.isHeld())
        return place.folder.error();
    return fstatat(place.folder.descriptor(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool nameIsLink(const Place& place)
{
    struct stat st;
    return statPlace(place, st) == 0 && S_ISLNK(st.st_mode);
}

int refuseLink(const char* operation, const char* path)
{
    reportBoth("%s: %s leads through a symbolic link that someone other than root may change; nothing is changed "
               "through it\n",
               operation, path);
    return kFolderThroughLink;
}

// The group admin and group write permission for a held folder; path names
// it in messages. Its own calls first, then the tools with rights.
int fixupHeld(const HeldFolder& folder, const char* path)
{
    if (!gSystemScope)
        return kFolderReady;

    struct stat st;
    if (fstat(folder.descriptor(), &st) != 0) {
        reportPathError("fixupDirectory: Unable to determine status of directory...\n    %s\n%s\n", path, errno);
        return kFixupNoStatus;
    }

    bool groupChanged = false;
    // Without the group the folder keeps the group it has; only its mode is repaired.
    if (gAdminGid != kNoSuchGroup && st.st_gid != gAdminGid) {
        if (fchownat(folder.descriptor(), "", static_cast<uid_t>(-1), gAdminGid, AT_EMPTY_PATH) == 0) {
            groupChanged = true;
        } else if (!isRefused(errno)) {
            reportPathError("fixupDirectory: Unable to change group to 'admin' on directory...\n    %s\n%s\n", path,
                            errno);
            return kFixupChgrpFailed;
        } else {
            log_msg("fixupDirectory: trying to set chown group-admin perms on %s\n", path);
            if (!havePrivileges())
                return kFixupPrivilegesRefused;
            if (!runPrivilegedStep(StepReport::StderrAndLog, "/usr/bin/chgrp",
                                   {groupArgument(gAdminGid).c_str(), folder.pathForTool().c_str()},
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

    // Exactly 0775: set-id and sticky bits go too. The descriptor is O_PATH,
    // which fchmod does not take; its name in /proc leads to the folder itself.
    if (chmod(folder.pathForSelf().c_str(), kSharedMode) != 0) {
        if (!isRefused(errno)) {
            reportPathError("fixupDirectory: Unable to add group write permission on directory...\n    %s\n%s\n", path,
                            errno);
            return kFixupChmodFailed;
        }
        log_msg("fixupDirectory: trying to set chmod group-admin perms on %s\n", path);
        if (!havePrivileges())
            return kFixupPrivilegesRefused;
        if (!runPrivilegedStep(StepReport::StderrAndLog, "/bin/chmod", {"0775", folder.pathForTool().c_str()},
                               "fixupDirectory: Unable to add group write permission on directory %s\n", path))
            return kFixupPrivilegedChmodFailed;
    }
    log_msg("fixupDirectory: succeeded\n");
    return kFolderReady;
}

// fixupDirectory of the folder at place; held, when given, receives the
// folder (also for one user, where nothing is repaired).
int fixupPlace(const Place& place, const char* path, HeldFolder* held)
{
    struct stat st;
    const int error = statPlace(place, st);
    if (place.folder.throughLink() || (error == 0 && S_ISLNK(st.st_mode)))
        return refuseLink("fixupDirectory", path);
    HeldFolder folder = error == 0 && S_ISDIR(st.st_mode) ? place.folder.child(place.name) : HeldFolder();
    if (held)
        *held = std::move(folder);
    const HeldFolder& checked = held ? *held : folder;
    if (!gSystemScope)
        return kFolderReady;
    if (error != 0) {
        reportPathError("fixupDirectory: Unable to determine status of directory...\n    %s\n%s\n", path, error);
        return kFixupNoStatus;
    }
    if (!S_ISDIR(st.st_mode)) {
        reportBoth("fixupDirectory: %s is not a directory.\n", path);
        return kFixupNotAFolder;
    }
    if (!checked.isHeld()) {
        // Turned into a link or removed since its status was read.
        if (checked.throughLink())
            return refuseLink("fixupDirectory", path);
        reportPathError("fixupDirectory: Unable to determine status of directory...\n    %s\n%s\n", path,
                        checked.error());
        return kFixupNoStatus;
    }
    return fixupHeld(checked, path);
}

// How a mkdir step went.
enum class Made { Yes, No, ThroughLink };

// The privileged mkdir step of operation, which logs a failure. The runner
// reports the tool's exit status, and mkdir fails for a folder that is
// already there; the step only needs a folder there afterwards. It is made in
// the held folder above, and the folder found there is held (made) for the
// steps that follow; a link there is refused, never followed.
Made makeFolderPrivileged(const char* operation, const std::string& modeText, const Place& place, const char* path,
                          HeldFolder& made)
{
    if (place.folder.isHeld()) {
        const std::string target = place.folder.pathForTool(place.name);
        runPrivileged("/bin/mkdir", {"-m", modeText.c_str(), target.c_str()});
        struct stat st;
        if (statPlace(place, st) == 0 && S_ISLNK(st.st_mode)) {
            refuseLink(operation, path);
            return Made::ThroughLink;
        }
        made = place.folder.child(place.name);
        if (made.isHeld())
            return Made::Yes;
        if (made.throughLink()) {
            refuseLink(operation, path);
            return Made::ThroughLink;
        }
    }
    log_msg("%s: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", operation, "-m", modeText.c_str(), path);
    return Made::No;
}

// The privileged end of an operation that makes a folder for the user: mkdir,
// then chown to owner. A failed step is logged as operation's, with the chown
// named as chownAsLogged, and so is success.
enum class UserFolderStep { None, Mkdir, Chown, ThroughLink };

UserFolderStep makeUserFolderPrivileged(const char* operation, const std::string& modeText, const Place& place,
                                        const char* path, const std::string& owner, const char* chownAsLogged,
                                        HeldFolder& made)
{
    const Made mkdirStep = makeFolderPrivileged(operation, modeText, place, path, made);
    if (mkdirStep != Made::Yes)
        return mkdirStep == Made::No ? UserFolderStep::Mkdir : UserFolderStep::ThroughLink;
    if (!runPrivilegedStep(StepReport::LogOnly, "/usr/sbin/chown", {owner.c_str(), made.pathForTool().c_str()},
                           "%s: runCommandWithAuthority(%s %s %s) failed\n", operation, chownAsLogged, owner.c_str(),
                           path))
        return UserFolderStep::Chown;
    log_msg("%s: succeeded\n", operation);
    return UserFolderStep::None;
}

// How the first, plain mkdir of an operation went.
enum class PlainMkdir { Made, Failed, Refused, GoPrivileged, ThroughLink };

// mkdir of path without rights, in the held folder above it; the folder made
// is held (made). Where that fails for all users, privileges are asked for,
// so that the operation can go on with the privileged tools. A link at the
// name or on the way is refused before any rights are asked for.
PlainMkdir mkdirOrGetPrivileges(const char* operation, const Place& place, const char* path, mode_t mode,
                                HeldFolder& made)
{
    if (place.folder.throughLink() || nameIsLink(place)) {
        refuseLink(operation, path);
        return PlainMkdir::ThroughLink;
    }
    int err = place.folder.error();
    if (place.folder.isHeld()) {
        if (mkdirat(place.folder.descriptor(), place.name.c_str(), mode) == 0) {
            made = place.folder.child(place.name);
            if (!made.isHeld()) {
                // Someone who may write the folder above put something else in its place.
                if (made.throughLink()) {
                    refuseLink(operation, path);
                    return PlainMkdir::ThroughLink;
                }
                reportPathError((std::string(operation) + ": Unable to open %s, %s\n").c_str(), path, made.error());
                return PlainMkdir::Failed;
            }
            // Open to every user whatever the umask; the group's write comes with
            // the group admin, from fixupDirectory.
            if (chmod(made.pathForSelf().c_str(), kPrivateMode) != 0) {
                reportPathError((std::string(operation) + ": Unable to set the mode of %s, %s\n").c_str(), path, errno);
                return PlainMkdir::Failed;
            }
            log_msg("%s: made dir %s w/o needing privs, checking for fixup\n", operation, path);
            return PlainMkdir::Made;
        }
        err = errno;
    }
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

int createProductAt(const Place& place, const char* path, HeldFolder* ready)
{
    const gid_t adminGid = getGroupId("admin");
    const mode_t mode = folderMode();

    HeldFolder made;
    const PlainMkdir plain = mkdirOrGetPrivileges("createProductDirectory", place, path, mode, made);
    if (plain == PlainMkdir::Made) {
        const int result = fixupHeld(made, path);
        if (ready)
            *ready = std::move(made);
        return result;
    }
    if (plain == PlainMkdir::ThroughLink)
        return kFolderThroughLink;
    if (plain != PlainMkdir::GoPrivileged)
        return plain == PlainMkdir::Failed ? kProductMkdirFailed : kProductPrivilegesRefused;

    // This operation's log has always named the chown "/bin/usr/sbin/chown".
    const UserFolderStep failed = makeUserFolderPrivileged("createProductDirectory", modeArgument(mode), place, path,
                                                           ownerArgument(getuid(), adminGid), "/bin/usr/sbin/chown",
                                                           made);
    if (failed == UserFolderStep::ThroughLink)
        return kFolderThroughLink;
    if (failed != UserFolderStep::None)
        return failed == UserFolderStep::Mkdir ? kProductPrivilegedMkdirFailed : kProductPrivilegedChownFailed;
    if (ready)
        *ready = std::move(made);
    return kFolderReady;
}

int createResourceAt(const char* parent, const char* subfolder, HeldFolder* ready)
{
    const gid_t adminGid = getGroupId("admin");
    char path[kPathBufferSize];
    if (!composeSubPath("createResourceDirectory", parent, subfolder, path))
        return kResourcePathTooLong;
    const mode_t mode = folderMode();

    const Place top = placeOf(parent);
    HeldFolder parentFolder;
    const PlainMkdir plain = mkdirOrGetPrivileges("createResourceDirectory", top, parent, mode, parentFolder);
    if (plain == PlainMkdir::Made) {
        fixupHeld(parentFolder, parent);
        log_msg("createResourceDirectory: making dir %s w/o needing privs\n", path);
        return createProductAt(placeBelow(parentFolder, subfolder), path, ready);
    }
    if (plain == PlainMkdir::ThroughLink)
        return kFolderThroughLink;
    if (plain != PlainMkdir::GoPrivileged)
        return plain == PlainMkdir::Failed ? kResourceMkdirFailed : kResourcePrivilegesRefused;

    const std::string modeText = modeArgument(mode);
    const std::string gid = groupArgument(adminGid);
    const Made parentMade = makeFolderPrivileged("createResourceDirectory", modeText, top, parent, parentFolder);
    if (parentMade == Made::ThroughLink)
        return kFolderThroughLink;
    if (parentMade == Made::No)
        return kResourcePrivilegedMkdirFailed;
    // Without the group the parent keeps the group the privileged mkdir gave
    // it. A member of the group gives it to a folder of its own itself.
    if (adminGid != kNoSuchGroup
        && fchownat(parentFolder.descriptor(), "", static_cast<uid_t>(-1), adminGid, AT_EMPTY_PATH) != 0
        && !runPrivilegedStep(StepReport::LogOnly, "/usr/bin/chgrp", {gid.c_str(), parentFolder.pathForTool().c_str()},
                              "createResourceDirectory: runCommandWithAuthority(/usr/bin/chgrp %s %s) failed\n",
                              gid.c_str(), parent))
        return kResourcePrivilegedChgrpFailed;
    HeldFolder made;
    const UserFolderStep failed = makeUserFolderPrivileged("createResourceDirectory", modeText,
                                                           placeBelow(parentFolder, subfolder), path,
                                                           ownerArgument(getuid(), adminGid), "/usr/sbin/chown", made);
    if (failed == UserFolderStep::ThroughLink)
        return kFolderThroughLink;
    if (failed != UserFolderStep::None)
        return failed == UserFolderStep::Mkdir ? kResourcePrivilegedSubMkdirFailed : kResourcePrivilegedSubChownFailed;
    if (ready)
        *ready = std::move(made);
    return kFolderReady;
}

} // namespace

int fixupDirectory(const char* path)
{
    if (!gSystemScope)
        return kFolderReady;
    return fixupPlace(placeOf(path), path, nullptr);
}

int createProductDirectory(const char* path)
{
    return createProductAt(placeOf(path), path, nullptr);
}

int createResourceDirectory(const char* parent, const char* subfolder)
{
    return createResourceAt(parent, subfolder, nullptr);
}

int verifyResourceDirectory(const char* parent, const char* subfolder, HeldFolder* ready)
{
    // Refuse a sub-folder path that cannot be composed before anything is changed.
    char path[kPathBufferSize];
    if (!composeSubPath("verifyResourceDirectory", parent, subfolder, path))
        return kVerifyResourceFailed;

    const Place top = placeOf(parent);
    struct stat st;
    int error = statPlace(top, st);
    if (top.folder.throughLink() || (error == 0 && S_ISLNK(st.st_mode)))
        return refuseLink("verifyResourceDirectory", parent);
    if (error != 0) {
        if (error == ENOENT) {
            log_msg("verifyResourceDirectory: %s does not exist, creating\n", parent);
            return createResourceAt(parent, subfolder, ready);
        }
        reportPathError("verifyResourceDirectory: Unable to determine status of file...\n    %s\n%s\n", parent, error);
        return kVerifyResourceFailed;
    }
    const bool otherGroup = gAdminGid != kNoSuchGroup && st.st_gid != gAdminGid;
    if (gSystemScope && (st.st_mode != (S_IFDIR | kSharedMode) || otherGroup)) {
        reportBoth("verifyResourceDirectory: \"%s\" exists and has owner %d group %d and mode %o\n", parent,
                   static_cast<int>(st.st_uid), static_cast<int>(st.st_gid), static_cast<unsigned>(st.st_mode));
    }
    HeldFolder parentFolder;
    const int parentResult = fixupPlace(top, parent, &parentFolder);
    log_msg("verifyResourceDirectory: fixup of %s returned %d\n", parent, parentResult);
    if (parentResult == kFolderThroughLink)
        return parentResult;
    if (!parentFolder.isHeld())
        parentFolder = top.folder.child(top.name);

    // The sub-folder is looked for in the very folder just checked.
    const Place entry = placeBelow(parentFolder, subfolder);
    error = parentFolder.isHeld() ? statPlace(entry, st) : parentFolder.error();
    if (entry.folder.throughLink() || parentFolder.throughLink() || (error == 0 && S_ISLNK(st.st_mode)))
        return refuseLink("verifyResourceDirectory", path);
    if (error == 0) {
        log_msg("verifyResourceDirectory: checking %s for fixup\n", path);
        return fixupPlace(entry, path, ready);
    }
    if (error == ENOENT) {
        log_msg("verifyResourceDirectory: %s does not exist, creating\n", path);
        return createProductAt(entry, path, ready);
    }
    reportPathError("verifyResourceDirectory: Unable to determine status of directory...\n    %s\n%s\n", path, error);
    return kVerifyResourceFailed;
}
