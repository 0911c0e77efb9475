/*
 * Reports the AppKit version and the OS version, each of which tests can override under one mutex.
 * Without an override, the AppKit number is kAppKitVersionNoAppKit and the OS version comes from
 * uname's release on each call, its leading dot-separated numbers parsed by takeNumber.
 */
#include "MacOnLinux/SystemInfo.h"

#include <cstdlib>
#include <mutex>
#include <sys/utsname.h>

namespace maclinux {

namespace {

std::mutex sMutex;
std::optional<double> sAppKit;
// Separates an override of "no version" (set, empty) from no override at all (not set).
bool sVersionSet = false;
std::optional<OperatingSystemVersion> sVersion;

// The leading decimal number of text, moving text past it and one dot.
long takeNumber(const char*& text)
{
    char* end = nullptr;
    // A text not starting with a digit leaves end null, giving 0 and ending the parse; "6.1.0-18"
    // gives 6, 1, 0, the dash stopping the rest.
    const long n = (*text >= '0' && *text <= '9') ? strtol(text, &end, 10) : 0;
    if (end) {
        text = end;
        // A dot counts only before a digit, so "5.x" gives minor and patch 0.
        if (*text == '.' && text[1] >= '0' && text[1] <= '9')
            ++text;
        else
            text = "";
    } else {
        text = "";
    }
    return n;
}

} // namespace

OperatingSystemVersion versionFromRelease(const char* release)
{
    OperatingSystemVersion v;
    // A null release reads as empty, giving 0.0.0.
    const char* p = release ? release : "";
    v.majorVersion = takeNumber(p);
    v.minorVersion = takeNumber(p);
    v.patchVersion = takeNumber(p);
    return v;
}

double appKitVersionNumber()
{
    std::lock_guard<std::mutex> lock(sMutex);
    return sAppKit ? *sAppKit : kAppKitVersionNoAppKit;
}

std::optional<OperatingSystemVersion> operatingSystemVersion()
{
    {
        std::lock_guard<std::mutex> lock(sMutex);
        if (sVersionSet)
            return sVersion;
    }
    struct utsname names;
    if (uname(&names) != 0)
        return std::nullopt;
    return versionFromRelease(names.release);
}

void setAppKitVersionNumber(double version)
{
    std::lock_guard<std::mutex> lock(sMutex);
    sAppKit = version;
}

void setOperatingSystemVersion(std::optional<OperatingSystemVersion> version)
{
    std::lock_guard<std::mutex> lock(sMutex);
    sVersionSet = true;
    sVersion = version;
}

void resetSystemInfo()
{
    std::lock_guard<std::mutex> lock(sMutex);
    sAppKit.reset();
    sVersionSet = false;
    sVersion.reset();
}

} // namespace maclinux
