#include "MacXUtils/Logging.h"

#include "MacOnLinux/FileSizeSignal.h"
#include "MacOnLinux/Preferences.h"
#include "MacOnLinux/ProcessPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kLogDomain[] = "com.quorv.Meridon";

FILE* logfp = nullptr;
char sLogBanner[132] = "";
int sPID = 0;

void copyBanner(const char* banner)
{
    strncpy(sLogBanner, banner, sizeof sLogBanner - 1);
    sLogBanner[sizeof sLogBanner - 1] = '\0';
}

// Reads the log location under key into buffer (4096 bytes, emptied first).
void readLogLocation(const std::string& key, char* buffer, size_t size)
{
    buffer[0] = '\0';
    const auto value = maclinux::copyAppValue(key, kLogDomain);
    if (value && value->type == maclinux::PrefValue::Type::String && value->text.size() < size)
        memcpy(buffer, value->text.c_str(), value->text.size() + 1);
}

// Opens path for reading and appending, created when missing with the mode
// fopen's "a+" gives (0666 less the umask). The log's location may lie in a
// folder others can write, so a link planted under its name is never
// followed, and anything but a regular file of this process's user (a file
// another user made there first and can read and change, a named pipe, a
// device, a folder, a second name of a file kept elsewhere) is left alone:
// then there is no log. The file is made new by this open, exclusively, or
// it is one of this user's own. O_NONBLOCK keeps the open from waiting on a
// named pipe; it is taken off again once the file is known to be regular.
FILE* openLogFile(const char* path)
{
    const int common = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path, common | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST)
        fd = open(path, common);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 || flags < 0
        || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* fp = fdopen(fd, "a+");
    if (!fp)
        close(fd);
    return fp;
}

// Hands the whole entry to the kernel in one write() on the O_APPEND
// descriptor, so that entries of several processes sharing the log never
// mix; stdio would split an entry longer than its buffer into several writes.
void writeEntry(const char* text, size_t size)
{
    // A log grown to the file size limit loses the entry, not the program.
    const maclinux::FileSizeSignalHeld heldSignal;
    // Whatever a caller put into the stream (FELogging) goes first, in order.
    fflush(logfp);
    const int fd = fileno(logfp);
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void vwriteEntry(const char* format, va_list args, bool withPrefix)
{
    char message[8192];
    vsnprintf(message, sizeof message, format, args);
    char date[64];
    log_datestr(date);
    if (!logfp)
        return;
    if (!withPrefix) {
        writeEntry(message, strlen(message));
        return;
    }
    // Room for the message, the banner, the id and the date text.
    char entry[sizeof message + sizeof sLogBanner + sizeof date + 32];
    const int size = snprintf(entry, sizeof entry, "[%s %d]%s: %s", sLogBanner, sPID, date, message);
    if (size > 0)
        writeEntry(entry, std::min(static_cast<size_t>(size), sizeof entry - 1));
}

} // namespace

extern "C" {

bool ShouldStartMacLogging(void)
{
    if (logfp)
        return true;
    sPID = getpid();
    char path[4096];
    if (maclinux::currentExecutablePath(path, sizeof path) <= 0)
        return false;
    const char* slash = strrchr(path, '/');
    if (!slash)
        return false;
    std::string name;
    for (const char* p = slash + 1; *p; ++p) {
        if (*p != ' ' && *p != '\'')
            name += *p;
    }
    copyBanner(name.c_str());
    char location[4096];
    readLogLocation(name + "_LogLocation", location, sizeof location);
    if (location[0] == '\0')
        return false;
    OpenMacLogWithBanner(location, name.c_str());
    return true;
}

void OpenMacLogWithBanner(const char* path, const char* banner)
{
    if (!path || !*path || !banner || !*banner || logfp)
        return;
    copyBanner(banner);
    logfp = openLogFile(path);
    sPID = getpid();
    const passwd* pw = getpwuid(geteuid());
    log_msg("---%s[%d] started---\n", banner, sPID);
    if (pw)
        log_msg("Effective UID is %s \"%s\"(%u)\n", pw->pw_name, pw->pw_gecos ? pw->pw_gecos : "", static_cast<unsigned>(pw->pw_uid));
    else
        log_msg("ERROR getting user information\n");
    endpwent();
}

void OpenXactionLog(const char* key, const char* banner)
{
    sLogBanner[0] = '\0';
    char location[4096];
    readLogLocation(key ? key : "", location, sizeof location);
    OpenMacLogWithBanner(location, banner);
}

FILE* FELogging(void) { return logfp; }

void log_msg(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwriteEntry(format, args, true);
    va_end(args);
}

void log_msg_cont(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwriteEntry(format, args, false);
    va_end(args);
}

void log_time_msg(void*, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwriteEntry(format, args, true);
    va_end(args);
}

void log_datestr(char* buffer)
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    asctime_r(&local, buffer);
    // Cut at the last carriage return or line feed; the first character is never looked at.
    for (size_t i = strlen(buffer); i > 1; --i) {
        if (buffer[i - 1] == '\r' || buffer[i - 1] == '\n') {
            buffer[i - 1] = '\0';
            break;
        }
    }
}

void datestr_file(char* buffer)
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    asctime_r(&local, buffer);
    for (char* p = buffer; *p; ++p) {
        if (*p == ' ' || *p == ':') {
            *p = '_';
        } else if (*p == '\r' || *p == '\n') {
            *p = '\0';
            break;
        }
    }
}

} // extern "C"

FILE* OpenMacLog(const char* path)
{
    logfp = openLogFile(path);
    return logfp;
}
