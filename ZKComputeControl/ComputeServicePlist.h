#pragma once
// The compute service's launchd property list (a daemon for the whole
// machine or an agent of the current user) and its control lock file.
#include <cstdio>
#include <string>

// Writes the property list to out: 19 lines with the UserName key, 17 without.
// serviceFolder is the folder of the mr_computeservice program; booleanElement
// is "<true/>" or "<false/>" and serves both RunAtLoad and KeepAlive. The
// folder and the login name are escaped for XML. Write errors are not detected;
// out is neither flushed nor closed.
void writeLaunchDaemonAgent(FILE* out, bool addUserName, const char* serviceFolder, const char* booleanElement);

// Results of createLaunchDaemonAgent. On every failure the list at the path
// is as it was (or still missing) and no temporary file is left, in /tmp or
// beside the list.
enum {
    kPlistWritten = 0,
    kPlistTempFileFailed = 1,      // the temporary file could not be made, opened or written
    kPlistPrivilegesRefused = 2,
    kPlistPrivilegedCopyFailed = 3, // the new list could not be made beside the old one, owned, or put in place
    kPlistPrivilegedChmodFailed = 4,
    kPlistSystemOpenFailed = 5,    // daemon: the list could not be written beside, not for lack of rights
    kPlistAgentOpenFailed = 6,     // agent: the list could not be written beside, for any reason
    kPlistNoServiceFolder = 7,     // MERI_COMPUTESERVICE is not set: nothing written
};

// Writes the list for the folder in MERI_COMPUTESERVICE to plistPath, mode
// 0644 whatever the umask, owned as the list it replaces. The list is written
// whole beside plistPath and renamed over it, never rewritten in place. A
// daemon list (systemDaemon) names the user; when the process may not replace
// plistPath it goes through a temporary file in /tmp, and the privileged
// tools make the new list beside the old one and rename it.
int createLaunchDaemonAgent(const char* plistPath, bool systemDaemon, bool enable);
// The same, after setting the reason shown when privileges are asked for.
int rewriteLaunchDaemonAgentFile(const char* plistPath, bool systemDaemon, bool enable);

// "/Library/LaunchDaemons/..." in system scope, "$HOME/Library/LaunchAgents/..."
// otherwise; empty when HOME is unset, empty, relative or not an existing
// folder (MacOnLinux/HomeFolder.h).
std::string getServerPlistLocation();
// 0 when something exists at getServerPlistLocation(), otherwise the errno of stat.
int verifyServerPlist();

// Writes "<pid>" or "<pid> <login name>" to folder/MeridonServer/Control.pid
// and remembers that path, also when writing fails (a file that could not be
// written whole is removed).
void createServerControlLockFile(const char* folder);
// Removes the file named by the last createServerControlLockFile: 0, or -1 with errno.
int removeServerControlLockFile();
