/*
 * Reads the kernel's processor count through the maclinux sysctl layer; zk_cpu_count only forwards
 * to zk_cpu_logical_count.
 */
#include "ZKArch/zk_cpu_count.h"

#include "MacOnLinux/Sysctl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int zk_cpu_logical_count(int* count, int report)
{
    if (!count)
        return -1;
    int name[2] = {maclinux::CTL_HW, maclinux::HW_NCPU};
    unsigned char buffer[8] = {};
    size_t length = sizeof buffer;
    std::int32_t n = 0;
    // When the call fails n stays 0 and the function still returns 0, so callers see a zero count
    // rather than an error.
    if (maclinux::sysctl(name, 2, buffer, &length, nullptr, 0) == 0)
        memcpy(&n, buffer, sizeof n); // the entry is 32 bits wide and sits at the start
    if (report)
        fprintf(stderr, "  system reports %d processors\n", n);
    *count = n;
    return 0;
}

extern "C" int zk_cpu_count(int* count, int report)
{
    if (!count)
        return -1;
    int n = 0;
    zk_cpu_logical_count(&n, report);
    *count = n;
    return 0;
}
