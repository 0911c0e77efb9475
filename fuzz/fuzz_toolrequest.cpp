// The privileged helper's request stream: kind bytes and 'T' requests, read
// as the helper reads them, past refused requests, until the stream ends or
// loses its step.
#include "MacOnLinux/AuthorizationProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

using namespace maclinux::authproto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("requests", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0)
        abort();
    for (;;) {
        char kind = 0;
        if (!readExact(fd, &kind, 1) || kind != kTool)
            break;
        std::vector<std::string> texts;
        const Request request = readToolRequest(fd, texts);
        if (request == Request::Broken)
            break;
        // A refused request keeps nothing; the helper reads on after it.
        if (request == Request::Refused) {
            if (!texts.empty())
                abort();
            continue;
        }
        // What the helper would run: an absolute path and at most the allowed texts, none holding a NUL.
        if (texts.empty() || texts.size() > kMaxTexts || texts[0].empty() || texts[0][0] != '/')
            abort();
        for (const std::string& text : texts) {
            if (text.size() > kMaxTextLength || text.find('\0') != std::string::npos)
                abort();
        }
    }
    return 0;
}
