#pragma once
// The System V shared-memory limits in /etc/sysctl.conf, which the OS applies
// when it starts: kern.sysv.shmmax (bytes) and kern.sysv.shmall (pages of 4096
// bytes). A negative old value means there is none to note beside the setting.
#include <cstddef>
#include <string>

// One line of /etc/sysctl.conf as the updater reads it.
struct SysctlLine {
    enum class Kind { Other, Marker, Shmmax, Shmall };
    Kind kind = Kind::Other;
    bool isNumber = false; // Shmmax, Shmall: the value is a number from 0 to 2147483647
    int value = 0;         // Shmmax, Shmall, when isNumber
    long version = 0;      // Marker: the number after the marker text, as atoi reads it
};

// Classifies line (NUL-terminated; length is the bytes read, line end
// included). A line of 1024 bytes or more is never a setting or a marker.
SysctlLine classifySysctlLine(const char* line, size_t length);

// Results of installSysctlFile, one a step (making the new file and putting
// it in place count as the copy).
enum {
    kSysctlInstalled = 0,
    kSysctlCopyFailed = 1,
    kSysctlChmodFailed = 2,
    kSysctlChgrpFailed = 3,
    kSysctlChownFailed = 4,
};

// Results of createSysCtlConf: those of installSysctlFile, and this one, which
// has the same value as kSysctlCopyFailed.
enum {
    kSysctlTempFileFailed = 1, // the temporary file cannot be opened or written: removed, nothing installed
};

// Results of updateSysCtlConf.
enum {
    kSysctlUnreadable = 1,            // /etc/sysctl.conf cannot be read (to its end)
    kSysctlUpdateTempFileFailed = 2,  // the temporary file cannot be opened or written
    kSysctlChangesWaiting = 3,        // the new file waits at tempPath for installSysctlFile
    kSysctlNoChanges = 4,             // the temporary file is already removed
};

// Writes a new settings file and installs it.
int createSysCtlConf(int newShmmax, int oldShmmax, int newShmall, int oldShmall);

// Copies /etc/sysctl.conf to a temporary file, raising or adding the two limits.
// tempPath is set on results 3 and 4 only; a copy that could not be read or
// written whole is removed.
int updateSysCtlConf(int newShmmax, int oldShmmax, int newShmall, int oldShmall, std::string& tempPath);

// Puts tempPath in place as /etc/sysctl.conf under the authorization the
// process holds: the new file is made beside the live one, given its mode and
// owner (root:wheel, 0644 for a first one; the group root where the machine
// has no wheel) and renamed over it, so that on any failure the live file is
// as it was and no part of the new one is left in /etc. tempPath is removed
// whatever the result.
int installSysctlFile(const char* tempPath);
