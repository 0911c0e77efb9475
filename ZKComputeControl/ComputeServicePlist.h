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

// Results of createLaunchDaemonAgent.
enum {
    kPlistWritten = 0,
    kPlistTempFileFailed = 1,      // the temporary file could not be made, opened or written (then removed)
    kPlistPrivilegesRefused = 2,   // the temporary file with the list stays in /tmp
    kPlistPrivilegedCopyFailed = 3,
    kPlistPrivilegedChmodFailed = 4,
    kPlistSystemOpenFailed = 5,    // daemon: the path could not be opened, not for lack of rights, or written
    kPlistAgentOpenFailed = 6,     // agent: the path could not be opened or written
    // A list that could not be written whole is removed, not left cut.
    kPlistNoServiceFolder = 7,     // MERI_COMPUTESERVICE is not set: nothing written
};

// Writes the list for the folder in MERI_COMPUTESERVICE to plistPath. A daemon
// list (systemDaemon) names the user; when the process may not write plistPath
// it goes through a temporary file and the privileged cp and chmod 0644.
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
