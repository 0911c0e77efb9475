// The mount table as the volume query reads it: the first eight bytes give
// the device number asked for, the rest is the table.
#include "MacOnLinux/Volumes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint64_t devno = 0;
    if (size < sizeof devno)
        return 0;
    memcpy(&devno, data, sizeof devno);
    data += sizeof devno;
    size -= sizeof devno;
    FILE* table = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "r") : fopen("/dev/null", "r");
    if (!table)
        return 0;
    maclinux::VolumeStat st;
    memset(&st, 'x', sizeof st);
    if (maclinux::volumeInMountTable(table, "mountinfo", static_cast<dev_t>(devno), "/", &st) == 0
        && !memchr(st.f_mntfromname, '\0', sizeof st.f_mntfromname))
        abort();
    fclose(table);
    return 0;
}
