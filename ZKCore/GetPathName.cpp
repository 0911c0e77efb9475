#include "ZKCore/GetPathName.h"

#include "MacOnLinux/MainBundle.h"
#include "MacSpecific/TRNV/Edition.h"

#include <cstring>

std::string GetInstallPath()
{
    std::string path = maclinux::mainBundlePath();
    // The path buffer holds 4,095 bytes and a terminator. A longer path is not
    // cut: a cut path would name some other folder, so none is given.
    if (path.size() > 4095)
        path.clear();
    return path;
}

void GETINSTALLPATH(char* buffer, int size, int* length)
{
    const std::string path = GetInstallPath();
    if (size < 1) {
        *length = 0;
        return;
    }
    const int copied = static_cast<int>(path.size()) < size ? static_cast<int>(path.size()) : size - 1;
    memcpy(buffer, path.data(), static_cast<size_t>(copied));
    buffer[copied] = '\0';
    *length = copied;
}

std::string GetHelpPath()
{
    return GetInstallPath() + "/Contents/Resources/English.lproj/" + kEdition.installerName + " Help/help/";
}
