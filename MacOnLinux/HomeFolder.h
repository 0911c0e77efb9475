#pragma once
// Whether a home folder can hold the user's own files ("Library/Preferences",
// "Library/LaunchAgents"). A Mac always gives a process a home; here HOME may
// be empty, relative, gone or the root folder (HOME=/ is common for root in
// containers), and a path built on it would land in the working folder or in
// the system's own "/Library", which the all-users readers take for everyone's.
#include <string>

namespace maclinux {

// home itself when it is an absolute path of an existing folder other than
// the root folder; otherwise empty, with the reason in why.
std::string usableHomeFolder(const std::string& home, std::string* why = nullptr);

// Whether path names the root folder, however it is spelled ("/", "//",
// "/.", "/usr/..", a link to "/").
bool isRootFolder(const std::string& path);

} // namespace maclinux
