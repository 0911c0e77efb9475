#pragma once
// Whether a home folder can hold the user's own files ("Library/Preferences",
// "Library/LaunchAgents"). A Mac always gives a process a home; here HOME may
// be empty, relative or gone, and a path built on it would land in the working
// folder or, for root, in the system's own "/Library".
#include <string>

namespace maclinux {

// home itself when it is an absolute path of an existing folder; otherwise
// empty, with the reason in why.
std::string usableHomeFolder(const std::string& home, std::string* why = nullptr);

} // namespace maclinux
