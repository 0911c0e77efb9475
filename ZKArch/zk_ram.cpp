/*
 * Asks the kernel for the installed memory in bytes and reports it in whole MiB.
 */
#include "ZKArch/zk_ram.h"

#include "MacOnLinux/Sysctl.h"

#include <cstdint>
#include <cstdio>

extern "C" int zk_ram(int* megabytes, int report)
{
    if (!megabytes)
        return -1;
    *megabytes = 0;
    int name[2] = {maclinux::CTL_HW, maclinux::HW_MEMSIZE};
    std::uint64_t bytes = 0;
    size_t length = sizeof bytes;
    if (maclinux::sysctl(name, 2, &bytes, &length, nullptr, 0) != 0)
        bytes = 0;
    *megabytes = static_cast<int>(static_cast<std::uint32_t>(bytes >> 20));
    if (report)
        fprintf(stderr, "  system reports %dMB RAM\n", *megabytes);
    return 0;
}
