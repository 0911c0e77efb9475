// Another program of the same user, as an intruder would write it:
//   request_writer PID TOOL [ARGS...]
// opens every pipe of process PID it can reach through /proc/PID/fd and
// writes one request of the privileged helper for TOOL and ARGS into it.
// Prints "wrote to N" for each pipe it wrote to, or why it could not look.
#include "MacOnLinux/AuthorizationProtocol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: request_writer PID TOOL [ARGS...]\n");
        return 2;
    }
    std::string request(1, maclinux::authproto::kTool);
    const uint32_t count = static_cast<uint32_t>(argc - 2);
    request.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (int i = 2; i < argc; ++i) {
        const uint32_t length = static_cast<uint32_t>(strlen(argv[i]));
        request.append(reinterpret_cast<const char*>(&length), sizeof length);
        request.append(argv[i], length);
    }

    const std::string folder = std::string("/proc/") + argv[1] + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (!descriptors) {
        printf("cannot list %s: %s\n", folder.c_str(), strerror(errno));
        return 0;
    }
    while (const dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
            continue;
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            printf("cannot open %s: %s\n", path.c_str(), strerror(errno));
            continue;
        }
        if (maclinux::authproto::writeAll(fd, request.data(), request.size()))
            printf("wrote to %s\n", entry->d_name);
        close(fd);
    }
    closedir(descriptors);
    return 0;
}
