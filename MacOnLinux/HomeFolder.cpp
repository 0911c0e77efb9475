#include "MacOnLinux/HomeFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace maclinux {

namespace {

bool sameFolder(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

bool isRootFolder(const std::string& path)
{
    struct stat st, root;
    return !path.empty() && stat(path.c_str(), &st) == 0 && stat("/", &root) == 0 && sameFolder(st, root);
}

std::string usableHomeFolder(const std::string& home, std::string* why)
{
    std::string reason;
    struct stat st, root;
    if (home.empty())
        reason = "no home folder is set";
    else if (home[0] != '/')
        reason = "the home folder " + home + " is not an absolute path";
    else if (stat(home.c_str(), &st) != 0)
        reason = "the home folder " + home + ": " + strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        reason = "the home folder " + home + ": " + strerror(ENOTDIR);
    else if (stat("/", &root) == 0 && sameFolder(st, root))
        reason = "the home folder " + home + " is the root folder, whose Library is every user's";
    else
        return home;
    if (why)
        *why = reason;
    return std::string();
}

} // namespace maclinux
