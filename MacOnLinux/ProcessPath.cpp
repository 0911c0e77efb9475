/*
 * Reads /proc/self/exe into the buffer with a NUL, giving 0 on failure or when the link fills the
 * buffer.
 */
#include "MacOnLinux/ProcessPath.h"

#include <unistd.h>

namespace maclinux {

int currentExecutablePath(char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return 0;
    const ssize_t n = readlink("/proc/self/exe", buffer, size);
    if (n <= 0 || static_cast<std::size_t>(n) >= size)
        return 0;
    buffer[n] = '\0';
    return static_cast<int>(n);
}

} // namespace maclinux
