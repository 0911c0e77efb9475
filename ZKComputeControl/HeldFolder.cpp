/*
 * Walks a path one folder at a time, holding each folder by an O_PATH descriptor opened without
 * following links, and swaps the descriptor for the next one's at every step. A step that meets a
 * symbolic link follows it only when linkOfRoot accepts it: the link text's parts are put in front
 * of the steps still to go, at most kMostLinks times. The resulting HeldFolder owns its
 * descriptor, and only one object owns it after a move. The pathFor functions name that descriptor
 * through /proc for tools and calls made after the walk.
 */
#include "ZKComputeControl/HeldFolder.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NOFOLLOW makes a link at the last part fail the open rather than be followed; O_DIRECTORY
// refuses anything that is not a folder.
const int kOpenFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openAt(int folder, const char* name)
{
    int fd;
    do
        fd = openat(folder, name, kOpenFlags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Empty parts are dropped, so "/a//b/" gives "a", "b". The parts go in front of steps, so a link's
// text is walked before what followed the link.
void splitInto(std::deque<std::string>& steps, const std::string& path)
{
    std::deque<std::string> parts;
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        if (to > from)
            parts.push_back(path.substr(from, to - from));
        from = to + 1;
    }
    steps.insert(steps.begin(), parts.begin(), parts.end());
}

// A link only root can have made and only root can change: root's, in a
// folder of root's that no one else may write.
bool linkOfRoot(int folder, const std::string& name)
{
    struct stat held;
    struct stat link;
    // Each check runs only when the one before it passed; a failing fstat or fstatat gives false.
    return fstat(folder, &held) == 0 && held.st_uid == 0 && (held.st_mode & (S_IWGRP | S_IWOTH)) == 0
        && fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)
        && link.st_uid == 0;
}

bool isLink(int folder, const std::string& name)
{
    struct stat st;
    return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

HeldFolder::~HeldFolder()
{
    if (fd >= 0)
        close(fd);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd(other.fd)
    , walkError(other.walkError)
    , refusedLink(other.refusedLink)
{
    // The moved-from object no longer closes the descriptor; only this one does.
    other.fd = -1;
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept
{
    if (this != &other) {
        // Any descriptor this object held is closed before it takes the other's, so nothing leaks.
        if (fd >= 0)
            close(fd);
        fd = other.fd;
        walkError = other.walkError;
        refusedLink = other.refusedLink;
        other.fd = -1;
    }
    return *this;
}

HeldFolder HeldFolder::walk(const std::string& path)
{
    // A leading slash starts at "/"; splitInto then drops the empty first part.
    return walkFrom(path.size() > 0 && path[0] == '/' ? -1 : AT_FDCWD, path);
}

HeldFolder HeldFolder::below(const std::string& relative) const
{
    if (fd < 0 || (relative.size() > 0 && relative[0] == '/')) {
        HeldFolder failed;
        // EBADF for a folder that is not held, EINVAL for an absolute path, which would leave this
        // folder.
        failed.walkError = fd < 0 ? EBADF : EINVAL;
        return failed;
    }
    return walkFrom(fd, relative);
}

HeldFolder HeldFolder::child(const std::string& name) const
{
    if (name.empty() || name.find('/') != std::string::npos) {
        HeldFolder failed;
        failed.walkError = EINVAL;
        return failed;
    }
    return below(name);
}

// start: a folder descriptor to begin at (not taken over), AT_FDCWD, or -1 for "/".
HeldFolder HeldFolder::walkFrom(int start, const std::string& path)
{
    HeldFolder result;
    // Opening "." gives a descriptor of its own, so the caller's start descriptor stays open and
    // remains the caller's.
    result.fd = openAt(start == -1 ? AT_FDCWD : start, start == -1 ? "/" : ".");
    if (result.fd < 0) {
        result.walkError = errno;
        return result;
    }
    std::deque<std::string> steps;
    splitInto(steps, path);
    int links = 0;
    while (!steps.empty()) {
        const std::string name = steps.front();
        steps.pop_front();
        if (name == ".")
            continue;
        const int next = openAt(result.fd, name.c_str());
        if (next >= 0) {
            close(result.fd);
            result.fd = next;
            continue;
        }
        int error = errno;
        // Under these open flags a link can fail with either error; a real ELOOP or ENOTDIR that
        // is not a link ends the walk below with that error.
        if ((error == ELOOP || error == ENOTDIR) && isLink(result.fd, name)) {
            char target[PATH_MAX];
            const ssize_t size = readlinkat(result.fd, name.c_str(), target, sizeof target);
            // readlinkat does not end the text with a NUL; a size that fills the buffer may be cut
            // short and is refused. ++links is counted only for a link that passed every other
            // check.
            const bool follow = linkOfRoot(result.fd, name) && size > 0 && size < static_cast<ssize_t>(sizeof target)
                && ++links <= kMostLinks;
            // An absolute target restarts from "/"; a relative one goes on from the folder that
            // holds the link.
            const int top = follow && target[0] == '/' ? openAt(AT_FDCWD, "/") : -1;
            if (follow && (target[0] != '/' || top >= 0)) {
                if (top >= 0) {
                    close(result.fd);
                    result.fd = top;
                }
                splitInto(steps, std::string(target, static_cast<size_t>(size)));
                continue;
            }
            if (follow) {
                // The link was allowed, but "/" could not be opened; the walk fails with that
                // open's errno.
                error = errno;
            } else {
                result.refusedLink = true;
                error = ELOOP;
            }
        }
        // On failure the object holds nothing, and error() and throughLink() tell why.
        close(result.fd);
        result.fd = -1;
        result.walkError = error;
        return result;
    }
    return result;
}

bool HeldFolder::rootsLink(const std::string& name, std::string& target) const
{
    char text[PATH_MAX];
    if (fd < 0 || !linkOfRoot(fd, name))
        return false;
    const ssize_t size = readlinkat(fd, name.c_str(), text, sizeof text);
    if (size <= 0 || size >= static_cast<ssize_t>(sizeof text))
        return false;
    target.assign(text, static_cast<size_t>(size));
    return true;
}

std::string HeldFolder::pathForTool() const
{
    // The process number, not "self", so that another process resolves the name to this process's
    // descriptor.
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

std::string HeldFolder::pathForTool(const std::string& name) const
{
    return pathForTool() + "/" + name;
}

std::string HeldFolder::pathForSelf() const
{
    return "/proc/self/fd/" + std::to_string(fd);
}
