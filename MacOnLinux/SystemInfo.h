#pragma once
// What AppKit and the process information say about the running system,
// on a machine without AppKit.
//
// AppKit version number: there is no AppKit here, so no AppKit release can
// be named. The stand-in reports kAppKitVersionNoAppKit, a number above every
// release that code compares against, so that version checks go on to ask
// the process information, which knows the real system.
//
// The process information's OS version: the running operating system's own
// version, which on Linux is the kernel release (uname), read as
// major.minor.patch from its leading numbers: "6.1.0-18-amd64" is 6, 1, 0.
// It always answers; tests can make it answer nothing, as an older system
// whose process information lacks the query does.
#include <optional>

namespace maclinux {

constexpr double kAppKitVersionNoAppKit = 2000.0;

struct OperatingSystemVersion {
    long majorVersion = 0;
    long minorVersion = 0;
    long patchVersion = 0;
};

// NSAppKitVersionNumber.
double appKitVersionNumber();
// NSProcessInfo's operatingSystemVersion; no value when the process
// information does not respond to that query.
std::optional<OperatingSystemVersion> operatingSystemVersion();

// The version fields of a kernel release text such as "6.18.44-fc-v1607".
OperatingSystemVersion versionFromRelease(const char* release);

// For tests: set what the two queries report; resetSystemInfo returns to
// the machine's own answers.
void setAppKitVersionNumber(double version);
void setOperatingSystemVersion(std::optional<OperatingSystemVersion> version);
void resetSystemInfo();

} // namespace maclinux
