#pragma once
// The main bundle as macOS finds it: the ".app" folder that holds the running
// executable (<bundle>/Contents/MacOS/<program>), or, for a program that is
// not inside a bundle, the executable's own folder.
#include <string>

namespace maclinux {
// POSIX path without a trailing "/"; empty when the executable's path cannot be had.
std::string mainBundlePath();
// The same rule for a given executable path.
std::string bundlePathForExecutable(const std::string& executable);
}
