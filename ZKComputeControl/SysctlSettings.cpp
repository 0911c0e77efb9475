#include "ZKComputeControl/SysctlSettings.h"

#include "MacOnLinux/FileSizeSignal.h"
#include "MacOnLinux/GroupDatabase.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/PrivilegedSteps.h"
#include "ZKComputeControl/SetupMessages.h"
#include "ZKComputeControl/StagedReplacement.h"
#include "ZKComputeControl/WrittenFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSysctlConf[] = "/etc/sysctl.conf";
const char kMarker[] = "# MeridonParallelV";
const size_t kMarkerLength = 18;
const int kMarkerVersion = 119;
// Lines are read into a buffer of this size; a longer line is copied as it is.
const size_t kLineBuffer = 1024;

const char* skipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

bool isMarkerLine(const char* text)
{
    return strncmp(skipBlanks(text), kMarker, kMarkerLength) == 0;
}

// The version of a marker line, read as atoi would (clamped instead of overflowing).
long markerVersion(const char* text)
{
    return strtol(skipBlanks(text) + kMarkerLength, nullptr, 10);
}

enum class Setting { None, NotANumber, Number };

// Recognises "<name> [blanks] = [blanks] <digits>" at text (already past the indentation).
Setting parseSetting(const char* text, const char* name, int* value)
{
    const size_t nameLength = strlen(name);
    if (strncmp(text, name, nameLength) != 0)
        return Setting::None;
    const char* p = skipBlanks(text + nameLength);
    if (*p != '=')
        return Setting::None;
    p = skipBlanks(p + 1);
    if (*p < '0' || *p > '9')
        return Setting::NotANumber;
    long long number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + (*p - '0');
        if (number > 2147483647LL)
            return Setting::NotANumber;
    }
    *value = static_cast<int>(number);
    return Setting::Number;
}

bool openTempFile(char* path, int* fd, FILE** out)
{
    *fd = mkstemp(path);
    *out = *fd == -1 ? nullptr : fdopen(*fd, "w");
    return *out != nullptr;
}

} // namespace

SysctlLine classifySysctlLine(const char* line, size_t length)
{
    SysctlLine result;
    // Only lines that fit the line buffer are read as settings or markers.
    if (length >= kLineBuffer)
        return result;
    if (isMarkerLine(line)) {
        result.kind = SysctlLine::Kind::Marker;
        result.version = markerVersion(line);
        return result;
    }
    const char* text = skipBlanks(line);
    static const struct {
        const char* name;
        SysctlLine::Kind kind;
    } settings[] = {{"kern.sysv.shmmax", SysctlLine::Kind::Shmmax}, {"kern.sysv.shmall", SysctlLine::Kind::Shmall}};
    for (const auto& setting : settings) {
        int value = 0;
        const Setting s = parseSetting(text, setting.name, &value);
        if (s == Setting::None)
            continue;
        result.kind = setting.kind;
        result.isNumber = s == Setting::Number;
        result.value = result.isNumber ? value : 0;
        return result;
    }
    return result;
}

int createSysCtlConf(int newShmmax, int oldShmmax, int newShmall, int oldShmall)
{
    const maclinux::FileSizeSignalHeld heldSignal; // past the size limit a write fails, the file goes
    char tempPath[] = "/tmp/sysctl.conf.XXXXXX";
    int fd;
    FILE* out;
    if (!openTempFile(tempPath, &fd, &out)) {
        reportStderr("Error trying to open %s\n", tempPath);
        if (fd != -1)
            close(fd);
        return kSysctlTempFileFailed;
    }
    fputs("\n", out);
    fprintf(out, "%s%d\n", kMarker, kMarkerVersion);
    fputs("# changing sysctl parameters in OS X 10.5.x and later is accomplished by depositing a\n"
          "# \"sysctl.conf\" file into /etc, and reboot (this file does not exist under a\n"
          "# \"normal\" OS install).\n"
          "#\n"
          "# To revert to default settings, remove this file from the /etc directory and reboot.\n"
          "#\n"
          "#\n",
          out);
    fprintf(out, "kern.sysv.shmmax=%d\n", newShmmax);
    if (oldShmmax >= 0)
        fprintf(out, "  # shmmax was %d (max size of a segment )\n", oldShmmax);
    fprintf(out, "kern.sysv.shmall=%d\n", newShmall);
    if (oldShmall >= 0)
        fprintf(out, "  # shmall was %d (max size of all shared mem x pg-size[4096])\n", oldShmall);
    // A cut or empty file must never be installed as the machine's settings.
    if (const int err = closeWrittenFile(out)) {
        reportStderr("Error trying to write %s, %s\n", tempPath, strerror(err));
        unlink(tempPath);
        return kSysctlTempFileFailed;
    }

    const int result = installSysctlFile(tempPath);
    if (result != kSysctlInstalled)
        reportBoth("createSysCtlConf: installSysctlFile returned %d\n", result);
    return result;
}

namespace {

// Puts the file at tempPath in place of /etc/sysctl.conf, leaving the live
// file as it was on any failure (StagedReplacement).
int replaceSysctlFile(const char* tempPath)
{
    const std::string copyFailure = "updateSysCtlConf: Unable to copy new sysctl.conf to /etc\n";
    // The new file keeps the mode and owner of the one it replaces. A first
    // one goes to root and the group of the system's own files: "wheel" as
    // macOS names it (and as the message says), or what stands for it here.
    struct stat live;
    const bool hasLive = stat(kSysctlConf, &live) == 0;
    const std::string mode = hasLive ? formatMessage("%04o", static_cast<unsigned>(live.st_mode & 07777)) : "0644";
    const std::string group = hasLive ? groupArgument(live.st_gid) : maclinux::localGroupName("wheel");
    const std::string owner = hasLive ? ownerArgument(live.st_uid) : "root";

    StagedReplacement staged(kSysctlConf, "installSysctlFile");
    if (!staged.make(copyFailure) || !staged.copyFrom(tempPath, copyFailure))
        return kSysctlCopyFailed;
    if (!runPrivilegedStep(StepReport::StderrAndLog, "/bin/chmod", {mode.c_str(), staged.path()},
                           "updateSysCtlConf: Unable to make \"/etc/sysctl.conf\" readable by all users\n"))
        return kSysctlChmodFailed;
    if (!runPrivilegedStep(StepReport::StderrAndLog, "/usr/bin/chgrp", {group.c_str(), staged.path()},
                           "updateSysCtlConf: Unable to change group on \"/etc/sysctl.conf\" to wheel\n"))
        return kSysctlChgrpFailed;
    if (!runPrivilegedStep(StepReport::StderrAndLog, "/usr/sbin/chown", {owner.c_str(), staged.path()},
                           "updateSysCtlConf: Unable to change owner on \"/etc/sysctl.conf\" to root\n"))
        return kSysctlChownFailed;
    if (!staged.putInPlace(copyFailure))
        return kSysctlCopyFailed;
    return kSysctlInstalled;
}

} // namespace

int installSysctlFile(const char* tempPath)
{
    const int result = replaceSysctlFile(tempPath);
    // Installed, or of no use once the install failed: no copy of the
    // settings is left in /tmp either way.
    unlink(tempPath);
    return result;
}

int updateSysCtlConf(int newShmmax, int oldShmmax, int newShmall, int oldShmall, std::string& tempPath)
{
    const maclinux::FileSizeSignalHeld heldSignal; // past the size limit a write fails, the file goes
    FILE* in = fopen(kSysctlConf, "r");
    if (!in) {
        reportBoth("updateSysCtlConf: Unable to read \"/etc/sysctl.conf\", %s\n", strerror(errno));
        return kSysctlUnreadable;
    }
    char path[] = "/tmp/sysctl.conf.XXXXXX";
    int fd;
    FILE* out;
    if (!openTempFile(path, &fd, &out)) {
        reportBoth("updateSysCtlConf: Unable to write to \"%s\", %s\n", path, strerror(errno));
        if (fd != -1)
            close(fd);
        fclose(in);
        return kSysctlUpdateTempFileFailed;
    }

    bool forcedRewrite = true;
    bool shmmaxSeen = false;
    bool shmallSeen = false;
    bool changed = false;
    int copiedLines = 0;
    // Set while the output ends inside a line (a last input line without its line end).
    bool openLine = false;

    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, in)) != -1) {
        const SysctlLine read = classifySysctlLine(line, static_cast<size_t>(length));
        if (read.kind == SysctlLine::Kind::Marker) {
            if (read.version > 118)
                forcedRewrite = false;
        } else if (read.kind == SysctlLine::Kind::Shmmax) {
            shmmaxSeen = true;
            if (!read.isNumber) {
                reportStderr("shmmax not a number\n");
            } else if (forcedRewrite || read.value < newShmmax) {
                reportStderr("updating kern.sysv.shmmax in /etc/sysctl.conf\n");
                fprintf(out, "kern.sysv.shmmax=%d\n", newShmmax);
                if (oldShmmax >= 0)
                    fprintf(out, "#shmmax was %d (max size of a segment )\n", oldShmmax);
                openLine = false;
                changed = true;
                continue;
            }
        } else if (read.kind == SysctlLine::Kind::Shmall) {
            shmallSeen = true;
            if (read.isNumber && (forcedRewrite || read.value < newShmall)) {
                reportStderr("updating kern.sysv.shmall in /etc/sysctl.conf\n");
                fprintf(out, "kern.sysv.shmall=%d\n", newShmall);
                if (oldShmall >= 0)
                    fprintf(out, "# shmall was %d (max size of all shared mem x pg-size[4096])\n", oldShmall);
                else
                    fputs("\n", out);
                openLine = false;
                changed = true;
                continue;
            }
        }

        // Copy step: the second copied line is preceded by our marker, which
        // replaces a marker found there.
        if (copiedLines == 1) {
            fprintf(out, "%s%d\n", kMarker, kMarkerVersion);
            openLine = false;
        }
        if (copiedLines != 1 || read.kind != SysctlLine::Kind::Marker) {
            fwrite(line, 1, static_cast<size_t>(length), out);
            openLine = line[length - 1] != '\n';
        }
        ++copiedLines;
    }
    // Input that ends in a read error would pass for a shorter file.
    const int readError = ferror(in) ? (errno != 0 ? errno : EIO) : 0;
    free(line);
    if (readError != 0) {
        fclose(in);
        fclose(out);
        unlink(path);
        reportBoth("updateSysCtlConf: Unable to read \"/etc/sysctl.conf\", %s\n", strerror(readError));
        return kSysctlUnreadable;
    }

    if (!shmmaxSeen || !shmallSeen) {
        if (openLine)
            fputs("\n", out);
    }
    if (!shmmaxSeen) {
        reportStderr("adding kern.sysv.shmmax to /etc/sysctl.conf\n");
        fprintf(out, "kern.sysv.shmmax=%d\n", newShmmax);
        if (oldShmmax >= 0)
            fprintf(out, "# shmmax was %d (max size of a segment )\n", oldShmmax);
        changed = true;
    }
    if (!shmallSeen) {
        reportStderr("adding kern.sysv.shmall to /etc/sysctl.conf\n");
        fprintf(out, "kern.sysv.shmall=%d\n", newShmall);
        if (oldShmall >= 0)
            fprintf(out, "#shmall was %d (max size of all shared mem x pg-size[4096])\n", oldShmall);
        changed = true;
    }
    fclose(in);
    if (const int writeError = closeWrittenFile(out)) {
        // The copy is cut: nothing of it may be installed.
        unlink(path);
        reportBoth("updateSysCtlConf: Unable to write to \"%s\", %s\n", path, strerror(writeError));
        return kSysctlUpdateTempFileFailed;
    }
    tempPath = path;

    if (changed) {
        log_msg("updateSysCtlConf: sysctl file %s has changes, needs to be rewritten\n", path);
        return kSysctlChangesWaiting;
    }
    unlink(path);
    log_msg("updateSysCtlConf: no changes to sysctl, but reboot needed\n");
    return kSysctlNoChanges;
}
