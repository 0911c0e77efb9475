/*
 * Maps an executable path to its bundle. For "/Apps/Foo.app/Contents/MacOS/foo" the folder ends in
 * "/Contents/MacOS", and what precedes it ends in ".app", giving "/Apps/Foo.app". Any other path
 * gives its own folder.
 */
#include "MacOnLinux/MainBundle.h"

#include "MacOnLinux/ProcessPath.h"

namespace maclinux {

std::string bundlePathForExecutable(const std::string& executable)
{
    const std::string::size_type slash = executable.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    const std::string folder = executable.substr(0, slash);
    const std::string inBundle = "/Contents/MacOS";
    if (folder.size() > inBundle.size()
        && folder.compare(folder.size() - inBundle.size(), inBundle.size(), inBundle) == 0) {
        const std::string bundle = folder.substr(0, folder.size() - inBundle.size());
        // The size check needs at least one character before ".app", so a bundle named just ".app"
        // falls back to the folder.
        if (bundle.size() > 4 && bundle.compare(bundle.size() - 4, 4, ".app") == 0)
            return bundle;
    }
    // "/foo" leaves an empty folder, which becomes "/"; a path with no slash at all gave empty
    // earlier.
    return folder.empty() ? std::string("/") : folder;
}

std::string mainBundlePath()
{
    char path[4096];
    // A result of zero or less means there is no path to use.
    if (currentExecutablePath(path, sizeof path) <= 0)
        return std::string();
    return bundlePathForExecutable(path);
}

} // namespace maclinux
