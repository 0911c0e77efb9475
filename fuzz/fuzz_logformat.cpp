// The process log's formatter with the fixed formats of this system and
// hostile texts for their arguments. Each entry must come out as the prefix
// and the formatted message, cut at the formatter's 8191 bytes.
#include "MacXUtils/Logging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the process log once, in a fresh temporary file, and hands the same stream to every input.
FILE* openLog()
{
    static FILE* log = nullptr;
    if (!log) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-log.XXXXXX";
        // mkstemp only reserves a unique name; the descriptor is closed because the log is opened
        // again by that name.
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            abort();
        close(fd);
        OpenMacLogWithBanner(pattern.c_str(), "fuzz");
        // Unlinked once opened, the file lives only as long as the log stream and leaves nothing
        // behind.
        unlink(pattern.c_str());
        log = FELogging();
        if (!log)
            abort();
    }
    return log;
}

// Reads the whole file from offset 0 with pread, so the stream's own position does not matter.
std::string logged(FILE* log)
{
    // Buffered entries must reach the file before it is read.
    fflush(log);
    std::string text;
    char chunk[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fileno(log), chunk, sizeof chunk, at)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// The message is cut to 8191 bytes, as the formatter cuts it, and the log text must end with it.
void expectEnding(const std::string& text, std::string message)
{
    message = message.substr(0, 8191);
    if (text.size() < message.size() || text.compare(text.size() - message.size(), message.size(), message) != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* log = openLog();
    // Two argument texts, split at the first NUL (a C string ends there anyway).
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string first = input.substr(0, cut);
    // The second text runs from just past the first NUL up to the next NUL, which c_str() stops
    // at.
    const std::string second = cut == std::string::npos ? std::string() : input.substr(cut + 1).c_str();

    // Emptying the log first means each check sees only its own entry.
    if (ftruncate(fileno(log), 0) != 0)
        abort();
    log_msg("%s", first.c_str());
    std::string text = logged(log);
    if (text.compare(0, 6, "[fuzz ") != 0)
        abort();
    expectEnding(text, first);

    if (ftruncate(fileno(log), 0) != 0)
        abort();
    log_msg("createProductDirectory: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", first.c_str(), second.c_str(), first.c_str());
    expectEnding(logged(log), "createProductDirectory: runCommandWithAuthority(/bin/mkdir " + first + " " + second + " " + first + ") failed\n");

    if (ftruncate(fileno(log), 0) != 0)
        abort();
    log_msg_cont("isUserInGroup: getGroupId %s returned %d\n", second.c_str(), static_cast<int>(size));
    text = logged(log);
    const std::string expected = ("isUserInGroup: getGroupId " + second + " returned " + std::to_string(size) + "\n").substr(0, 8191);
    // The whole text must equal the message, so log_msg_cont adds no prefix.
    if (text != expected)
        abort();
    return 0;
}
