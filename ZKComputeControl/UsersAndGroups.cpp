/*
 * Looks up user names and group ids with the reentrant calls, and tests group membership by asking
 * the kernel. Both lookups start from a buffer sized through sysconf and double it on ERANGE, up
 * to kMaxLookupAttempts tries; isUserInGroup resolves the group with getGroupId, then tries to
 * give a fresh temporary file to it.
 */
#include "ZKComputeControl/UsersAndGroups.h"

#include "MacOnLinux/GroupDatabase.h"
#include "MacXUtils/Logging.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

bool gSystemScope = false;
gid_t gAdminGid = 0;

namespace {

const int kMaxLookupAttempts = 10;

size_t firstBufferSize(int sysconfName)
{
    const long suggested = sysconf(sysconfName);
    // sysconf answers -1 when it sets no limit; that, and any size under 1024, starts the buffer
    // at 1024 bytes.
    return suggested < 1024 ? 1024 : static_cast<size_t>(suggested);
}

} // namespace

std::string getUserName(uid_t uid)
{
    std::string result;
    std::vector<char> buffer(firstBufferSize(_SC_GETPW_R_SIZE_MAX));
    for (int attempt = 0; attempt < kMaxLookupAttempts; ++attempt) {
        passwd entry;
        passwd* found = nullptr;
        errno = 0;
        const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // rc 0 with found null means no such uid: it is reported below and the name stays empty.
        if (rc == 0 && found) {
            result = found->pw_name;
            break;
        }
        if (rc == ERANGE) {
            // From 1024 bytes the tenth try gets 512 KiB; an ERANGE there ends the loop with an
            // empty name and no message.
            buffer.assign(buffer.size() * 2, '\0');
            continue;
        }
        // getpwuid_r reports through its result; errno may say nothing for an unknown id.
        const int err = rc != 0 ? rc : errno;
        fprintf(stderr, "System call 'getpwuid_r' failed with errno=%d\n    %s\n", err, strerror(err));
        fflush(stderr);
        break;
    }
    return result;
}

gid_t getGroupId(const char* groupName)
{
    std::vector<char> buffer(firstBufferSize(_SC_GETGR_R_SIZE_MAX));
    for (int attempt = 0; attempt < kMaxLookupAttempts; ++attempt) {
        group entry;
        group* found = nullptr;
        const int rc = maclinux::getGroupByName(groupName, &entry, buffer.data(), buffer.size(), &found);
        if (rc == 0 && found)
            return found->gr_gid;
        if (rc != ERANGE)
            break;
        buffer.assign(buffer.size() * 2, '\0');
    }
    return kNoSuchGroup;
}

bool isUserInGroup(const char* groupName)
{
    const gid_t gid = getGroupId(groupName);
    log_msg("isUserInGroup: getGroupId %s returned %d\n", groupName, static_cast<int>(gid));
    if (static_cast<int>(gid) < 0)
        return false;
    char path[] = "/tmp/mr_computecontrol.XXXXXX";
    const int fd = mkstemp(path);
    log_msg("isUserInGroup: mkstemp(%s) returned %d\n", path, fd);
    if (fd == -1)
        return false;
    bool result;
    // Owner -1 is left unchanged; the kernel grants the group change only for a group the process
    // is in, unless the process is privileged.
    if (fchown(fd, static_cast<uid_t>(-1), gid) == -1) {
        log_msg("isUserInGroup: fchown(%d, -1, %d) returned -1\n\n%s\n", fd, static_cast<int>(gid), strerror(errno));
        result = false;
    } else {
        log_msg("isUserInGroup: fchown succeeded\n");
        result = true;
    }
    close(fd);
    unlink(path);
    return result;
}
