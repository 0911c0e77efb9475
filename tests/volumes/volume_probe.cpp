// volume_probe PATH...: one line per path, "name <mounted-from name>" or
// "error <errno>".
#include "MacOnLinux/Volumes.h"

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        maclinux::VolumeStat st;
        if (maclinux::statVolume(argv[i], &st) == 0)
            std::printf("name %s\n", st.f_mntfromname);
        else
            std::printf("error %d\n", errno);
    }
    return 0;
}
