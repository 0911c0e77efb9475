#pragma once
// A folder held open by descriptor, reached one level at a time. A step run
// with rights acts on the folder held, not on whatever its name leads to by
// the time the tool runs: the tool, run as root by another process, is given
// "/proc/PID/fd/N" (this process is not dumpable while it holds rights).
//
// The walk follows a symbolic link only where no one but root could have put
// it or could change it: the link is root's, in a folder of root's that no
// one else may write. Any other link is refused (throughLink()), so that a
// user who may write a folder on the way cannot send a step elsewhere.
//
//   HeldFolder parent = HeldFolder::walk("/Library/Application Support/Quorvane");
//   mkdirat(parent.descriptor(), "DOVO300", 0775);
//   HeldFolder made = parent.child("DOVO300");   // refused when it is a link now
//   runPrivileged("/usr/sbin/chown", {owner, made.pathForTool().c_str()});
#include <string>

class HeldFolder
{
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // The folder at path: absolute from "/", relative from the working
    // folder. "." and ".." steps are taken as they come.
    static HeldFolder walk(const std::string& path);
    // The folder at relative path below this one, the same way.
    HeldFolder below(const std::string& relative) const;
    // The entry name of this folder (one level, no slash), not a link.
    HeldFolder child(const std::string& name) const;

    // Whether the entry name of this folder is a link the walk follows (root's,
    // in a folder of root's no one else may write); target receives its text.
    bool rootsLink(const std::string& name, std::string& target) const;

    // As many links as the system itself follows in one name.
    static constexpr int kMostLinks = 40;

    bool isHeld() const { return fd >= 0; }
    // An O_PATH descriptor: for fstat, fchownat(AT_EMPTY_PATH) and the *at calls.
    int descriptor() const { return fd; }
    // Why the walk stopped (errno), 0 when the folder is held.
    int error() const { return walkError; }
    // The walk stopped at a link it does not follow.
    bool throughLink() const { return refusedLink; }

    // The folder for a tool run by another process while this one holds it;
    // with name, an entry in it (the entry's own last part is the tool's to
    // follow or not: mkdir does not).
    std::string pathForTool() const;
    std::string pathForTool(const std::string& name) const;
    // The folder for a call of this process's (chmod of an O_PATH descriptor).
    std::string pathForSelf() const;

private:
    static HeldFolder walkFrom(int start, const std::string& path);

    int fd = -1;
    int walkError = 0;
    bool refusedLink = false;
};
