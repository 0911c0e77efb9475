/*
 * Checks a HOME value against rules in a fixed order: set, absolute, existing, a folder, not the
 * root. The first rule that fails supplies the reason. isRootFolder compares device and inode with
 * those of "/".
 */
#include "MacOnLinux/HomeFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace maclinux {

bool isRootFolder(const std::string& path)
{
    struct stat st, root;
    // stat follows links, so a link to "/" matches too.
    return !path.empty() && stat(path.c_str(), &st) == 0 && stat("/", &root) == 0 && st.st_dev == root.st_dev
        && st.st_ino == root.st_ino;
}

std::string usableHomeFolder(const std::string& home, std::string* why)
{
    std::string reason;
    struct stat st;
    if (home.empty())
        reason = "no home folder is set";
    else if (home[0] != '/')
        reason = "the home folder " + home + " is not an absolute path";
    else if (stat(home.c_str(), &st) != 0)
        reason = "the home folder " + home + ": " + strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        reason = "the home folder " + home + ": " + strerror(ENOTDIR);
    else if (isRootFolder(home))
        reason = "the home folder " + home + " is the root folder, whose Library is every user's";
    else
        return home;
    // why is written only on failure and is left untouched on success.
    if (why)
        *why = reason;
    return std::string();
}

} // namespace maclinux
