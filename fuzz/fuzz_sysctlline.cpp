// One line of /etc/sysctl.conf as the settings updater classifies it. The
// updater reads lines with getline, so a line may hold NUL bytes; its text
// ends with a NUL after the bytes read.
#include "ZKComputeControl/SysctlSettings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0; // getline never gives an empty line
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    const SysctlLine read = classifySysctlLine(line.data(), size);
    if (size >= 1024 && read.kind != SysctlLine::Kind::Other)
        abort();
    if (read.isNumber && (read.value < 0 || (read.kind != SysctlLine::Kind::Shmmax && read.kind != SysctlLine::Kind::Shmall)))
        abort();
    if (read.kind == SysctlLine::Kind::Marker && !strstr(line.data(), "# MeridonParallelV"))
        abort();
    return 0;
}
