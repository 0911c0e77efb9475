/*
 * Looks a group up by its exact name first; only when that finds nothing does it try the local
 * names listed for a macOS name, in order. localGroupName wraps the lookup with a buffer that
 * grows, and returns the name found or the name it was given.
 */
#include "MacOnLinux/GroupDatabase.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace maclinux {

namespace {

struct StandIns {
    const char* macName;
    // In the order they are tried when no group has the macOS name.
    std::vector<const char*> local;
};

const StandIns kStandIns[] = {
    {"admin", {"sudo", "wheel"}},
    {"wheel", {"root"}},
};

} // namespace

int getGroupByName(const char* name, group* entry, char* buffer, size_t size, group** result)
{
    int rc = getgrnam_r(name, entry, buffer, size, result);
    if (rc != 0 || *result)
        return rc;
    for (const StandIns& standIns : kStandIns) {
        if (std::strcmp(name, standIns.macName) != 0)
            continue;
        for (const char* standIn : standIns.local) {
            rc = getgrnam_r(standIn, entry, buffer, size, result);
            if (rc != 0 || *result)
                return rc;
        }
    }
    // After misses everywhere, rc is 0 and *result is null, which is getgrnam_r's own not-found
    // answer.
    return rc;
}

std::string localGroupName(const char* name)
{
    std::vector<char> buffer(1024);
    // ERANGE means the buffer is too small, so it doubles: 1024 bytes up to 512 KiB over ten
    // tries. After that, or on any other failure, name comes back unchanged.
    for (int attempt = 0; attempt < 10; ++attempt) {
        group entry;
        group* found = nullptr;
        const int rc = getGroupByName(name, &entry, buffer.data(), buffer.size(), &found);
        if (rc == 0 && found)
            return found->gr_name;
        if (rc != ERANGE)
            break;
        buffer.resize(buffer.size() * 2);
    }
    return name;
}

} // namespace maclinux
