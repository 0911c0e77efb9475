#include "MacOnLinux/GroupDatabase.h"

#include <cstring>

namespace maclinux {

namespace {
// In the order they are tried when there is no group "admin".
const char* const kAdministratorGroups[] = {"sudo", "wheel"};
}

int getGroupByName(const char* name, group* entry, char* buffer, size_t size, group** result)
{
    int rc = getgrnam_r(name, entry, buffer, size, result);
    if (rc != 0 || *result || std::strcmp(name, "admin") != 0)
        return rc;
    for (const char* standIn : kAdministratorGroups) {
        rc = getgrnam_r(standIn, entry, buffer, size, result);
        if (rc != 0 || *result)
            return rc;
    }
    return rc;
}

} // namespace maclinux
