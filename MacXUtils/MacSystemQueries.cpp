/*
 * Answers questions about the running system through the maclinux layer: the OS X minor version,
 * the modifier keys now held and the mouse buttons now pressed. MacOSVersion checks AppKit version
 * thresholds first and asks for the process's OS version only above them, logging its answer each
 * time. The other two pass on flag words, the modifier flags translated into Qt bits.
 */
#include "MacXUtils/MacSystemQueries.h"

#include "MacOnLinux/Gui/InputState.h"
#include "MacOnLinux/SystemInfo.h"
#include "MacXUtils/Logging.h"

#include <Qt>

int MacOSVersion()
{
    const double appKit = maclinux::appKitVersionNumber();
    // The thresholds are tried in order, so an AppKit value of 1150 fails this test (above 1138)
    // and passes the next (below 1187), giving 7.
    if (appKit <= 1138.0) {
        log_msg("App is running under 10.6 or earlier (minor not available)- AppKit %f\n", appKit);
        return 6;
    }
    if (appKit < 1187.0) {
        log_msg("App is running under 10.7 (minor not available)- AppKit %f\n", appKit);
        return 7;
    }
    if (appKit < 1265.0) {
        log_msg("App is running under 10.8 (minor not available)- AppKit %f\n", appKit);
        return 8;
    }
    // Only exactly 1265 gives 9; any larger value falls through to the process information.
    if (appKit == 1265.0) {
        log_msg("App is running under 10.9 (minor not available)- AppKit %f\n", appKit);
        return 9;
    }
    // Later releases are told apart by the process information alone; its
    // major number is not consulted.
    const auto version = maclinux::operatingSystemVersion();
    if (!version) {
        log_msg("**** WARNING **** OS Version could not be determined\n");
        return 10;
    }
    const int minor = static_cast<int>(version->minorVersion);
    log_msg("App is running under 10.%d.%d [NSProcessInfo processInfo]\n", minor,
            static_cast<int>(version->patchVersion));
    return minor;
}

int MacGetModifierKeys()
{
    const unsigned long flags = maclinux::currentModifierFlags();
    int keys = 0;
    if (flags & maclinux::kModifierFlagShift)
        keys |= Qt::ShiftModifier;
    if (flags & maclinux::kModifierFlagControl)
        keys |= Qt::MetaModifier;
    if (flags & maclinux::kModifierFlagOption)
        keys |= Qt::AltModifier;
    if (flags & maclinux::kModifierFlagCommand)
        keys |= Qt::ControlModifier;
    return keys;
}

unsigned MacMouseButtons()
{
    return static_cast<unsigned>(maclinux::pressedMouseButtons());
}
