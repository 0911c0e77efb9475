#include "ZKComputeControl/ComputeServicePlist.h"

#include "MacOnLinux/FileSizeSignal.h"
#include "MacOnLinux/HomeFolder.h"
#include "MacSpecific/TRNV/Edition.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/PrivilegeDialogs.h"
#include "ZKComputeControl/PrivilegedSteps.h"
#include "ZKComputeControl/SetupMessages.h"
#include "ZKComputeControl/StagedReplacement.h"
#include "ZKComputeControl/UsersAndGroups.h"
#include "ZKComputeControl/WrittenFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kPlistName[] = "com.quorv.mr_computeservice.plist";

// Path of the lock file named by the last createServerControlLockFile.
std::string sPidLockPath;

// launchd parses the list as XML: a folder or name holding "&" or "<" would
// otherwise break it.
std::string xmlEscaped(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += *p; break;
        }
    }
    return out;
}

bool isRefusal(int err)
{
    return err == EPERM || err == EACCES;
}

// Login name of the real user with one lookup; empty on any failure, silently.
std::string lockFileUserName()
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 1024 ? static_cast<size_t>(suggested) : 1024);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::string();
    return found->pw_name;
}

// launchd refuses a list that others may change; 0644 whatever the umask.
const mode_t kListMode = 0644;

// Puts the list written at tempPath in place of plistPath with rights; on
// any failure the list there stays as it was (StagedReplacement).
int replaceWithRights(const char* tempPath, const char* plistPath)
{
    const std::string copyFailure = formatMessage("createLaunchDaemonAgent: unable to copy %s to %s\n", tempPath, plistPath);
    // A list that was there keeps its owner; a new one is root's, as launchd
    // wants a daemon's list.
    struct stat live;
    const std::string owner = stat(plistPath, &live) == 0 ? ownerArgument(live.st_uid, live.st_gid) : ownerArgument(0, 0);
    StagedReplacement staged(plistPath, "createLaunchDaemonAgent");
    if (!staged.make(copyFailure) || !staged.copyFrom(tempPath, copyFailure))
        return kPlistPrivilegedCopyFailed;
    if (!runPrivilegedStep(StepReport::StderrAndLog, "/bin/chmod", {"0644", staged.path()},
                           "createLaunchDaemonAgent: Unable to make %s readable by all users\n", plistPath))
        return kPlistPrivilegedChmodFailed;
    if (!runPrivilegedStep(StepReport::StderrAndLog, "/usr/sbin/chown", {owner.c_str(), staged.path()}, "%s",
                           copyFailure.c_str())
        || !staged.putInPlace(copyFailure))
        return kPlistPrivilegedCopyFailed;
    return kPlistWritten;
}

// The list goes through a file of our own in /tmp and is put in place with
// rights. The file in /tmp is removed whatever the result.
int createThroughTrampoline(const char* plistPath, const char* serviceFolder, const char* booleanElement)
{
    char tempPath[] = "/tmp/mr_computecontrol.XXXXXX";
    const int fd = mkstemp(tempPath);
    FILE* out = fd == -1 ? nullptr : fdopen(fd, "w");
    if (!out) {
        const int err = errno;
        if (fd != -1) {
            close(fd);
            unlink(tempPath);
        }
        reportPathError("createLaunchDaemonAgent: Error trying to open %s\n  %s\n", tempPath, err,
                        "createLaunchDaemonAgent: Error trying to open %s\n   %s\n");
        return kPlistTempFileFailed;
    }
    writeLaunchDaemonAgent(out, true, serviceFolder, booleanElement);
    if (const int err = closeWrittenFile(out)) {
        reportPathError("createLaunchDaemonAgent: Error trying to write %s\n  %s\n", tempPath, err,
                        "createLaunchDaemonAgent: Error trying to write %s\n   %s\n");
        unlink(tempPath);
        return kPlistTempFileFailed;
    }

    log_msg("createLaunchDaemonAgent: trying to cp %s to %s with trampoline\n", tempPath, plistPath);
    const int result = havePrivileges() ? replaceWithRights(tempPath, plistPath) : kPlistPrivilegesRefused;
    unlink(tempPath);
    return result;
}

// Writes the list beside plistPath (a new file in its folder, so on its
// volume) with mode 0644 and the owner of the list it replaces, and renames
// it over plistPath: on any failure the list there stays as it was and the
// new file is removed. 0, or the errno of what failed; a refusal (EPERM,
// EACCES) when the process may not replace the list, or not keep its owner.
int writeBeside(const char* plistPath, bool addUserName, const char* serviceFolder, const char* booleanElement)
{
    struct stat live;
    const bool hasLive = stat(plistPath, &live) == 0;
    if (!hasLive && errno != ENOENT)
        return errno;
    // Who may not write the list may not replace it either, whatever its folder allows.
    if (hasLive && faccessat(AT_FDCWD, plistPath, W_OK, AT_EACCESS) != 0)
        return errno;
    const std::string path(plistPath);
    const size_t nameStart = path.rfind('/') + 1; // 0 without a folder
    std::string temp = path.substr(0, nameStart) + "." + path.substr(nameStart) + ".XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd == -1)
        return errno;
    int err = 0;
    if (fchmod(fd, kListMode) != 0
        || (hasLive && (live.st_uid != geteuid() || live.st_gid != getegid()) && fchown(fd, live.st_uid, live.st_gid) != 0))
        err = errno;
    FILE* out = err == 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
        err = err != 0 ? err : errno;
        close(fd);
        unlink(temp.c_str());
        return err;
    }
    writeLaunchDaemonAgent(out, addUserName, serviceFolder, booleanElement);
    err = closeWrittenFile(out, true);
    if (err == 0 && rename(temp.c_str(), plistPath) != 0)
        err = errno;
    if (err != 0)
        unlink(temp.c_str());
    return err;
}

} // namespace

void writeLaunchDaemonAgent(FILE* out, bool addUserName, const char* serviceFolder, const char* booleanElement)
{
    const std::string userName = getUserName(getuid());
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\"\n"
          "    \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
          "<plist version=\"1.0\">\n"
          "<dict>\n"
          "    <key>Label</key>\n"
          "        <string>com.quorv.mr_computeservice</string>\n"
          "    <key>ProgramArguments</key>\n"
          "        <array>\n",
          out);
    fprintf(out, "            <string>%s/mr_computeservice</string>\n", xmlEscaped(serviceFolder).c_str());
    fputs("        </array>\n", out);
    if (addUserName) {
        fputs("    <key>UserName</key>\n", out);
        fprintf(out, "        <string>%s</string>\n", xmlEscaped(userName.c_str()).c_str());
    }
    fprintf(out,
            "    <key>RunAtLoad</key>\n"
            "        %s\n"
            "    <key>KeepAlive</key>\n"
            "         %s\n"
            "</dict>\n"
            "</plist>\n",
            booleanElement, booleanElement);
}

int createLaunchDaemonAgent(const char* plistPath, bool systemDaemon, bool enable)
{
    const maclinux::FileSizeSignalHeld heldSignal; // past the size limit a write fails, the file goes
    const char* serviceFolder = getenv("MERI_COMPUTESERVICE");
    if (!serviceFolder) {
        // Without the folder the list would start a program launchd cannot find.
        reportBoth("createLaunchDaemonAgent: MERI_COMPUTESERVICE is not set, %s not written\n", plistPath);
        return kPlistNoServiceFolder;
    }
    const char* booleanElement = enable ? "<true/>" : "<false/>";

    const int err = writeBeside(plistPath, systemDaemon, serviceFolder, booleanElement);
    if (err == 0)
        return kPlistWritten;
    if (systemDaemon && isRefusal(err))
        return createThroughTrampoline(plistPath, serviceFolder, booleanElement);
    reportBoth(systemDaemon ? "Error trying to create system %s, %s\n" : "Error trying to create %s, %s\n", plistPath,
               strerror(err));
    return systemDaemon ? kPlistSystemOpenFailed : kPlistAgentOpenFailed;
}

int rewriteLaunchDaemonAgentFile(const char* plistPath, bool systemDaemon, bool enable)
{
    gPrivilegeReason = QString::fromUtf8(kEdition.installerName)
        + QStringLiteral(" needs privileges to change MeridonServer's ")
        + QStringLiteral("state for all users.")
        + QStringLiteral("\n\n")
        + QStringLiteral("You will be asked to provide the name and password ")
        + QStringLiteral("of a user that has administrative capabilities for this computer.");
    return createLaunchDaemonAgent(plistPath, systemDaemon, enable);
}

std::string getServerPlistLocation()
{
    if (gSystemScope)
        return std::string("/Library/LaunchDaemons/") + kPlistName;
    // An empty or relative HOME, or one at the root folder, would name the
    // system's own agents folder (or one under the working folder): no home,
    // no location.
    const char* home = getenv("HOME");
    const std::string folder = home ? maclinux::usableHomeFolder(home) : std::string();
    if (folder.empty())
        return std::string();
    return folder + "/Library/LaunchAgents/" + kPlistName;
}

int verifyServerPlist()
{
    struct stat st;
    return stat(getServerPlistLocation().c_str(), &st) == 0 ? 0 : errno;
}

void createServerControlLockFile(const char* folder)
{
    const maclinux::FileSizeSignalHeld heldSignal; // past the size limit a write fails, the file goes
    sPidLockPath = std::string(folder) + "/" + "MeridonServer" + "/Control.pid";
    const std::string userName = lockFileUserName();
    FILE* out = fopen(sPidLockPath.c_str(), "w");
    if (!out) {
        reportBoth("createPidLockFile:Unable to create/write control pid lock file, %s\n%s", sPidLockPath.c_str(),
                   strerror(errno));
        return;
    }
    fprintf(out, "%d", static_cast<int>(getpid()));
    if (!userName.empty())
        fprintf(out, " %s", userName.c_str());
    if (const int err = closeWrittenFile(out)) {
        // An empty or cut file would name no process, or another one.
        unlink(sPidLockPath.c_str());
        reportBoth("createPidLockFile:Unable to create/write control pid lock file, %s\n%s", sPidLockPath.c_str(),
                   strerror(err));
    }
}

int removeServerControlLockFile()
{
    return unlink(sPidLockPath.c_str());
}
