#pragma once
// proc_pidpath of the running process: the executable's path from /proc.
#include <cstddef>

namespace maclinux {
// Writes the path into buffer (NUL-terminated) and returns its length,
// or 0 when the path cannot be had or does not fit, as proc_pidpath does.
int currentExecutablePath(char* buffer, std::size_t size);
}
