// Prints, one per line, what the bundle path calls give in this program:
//   install <hex of GetInstallPath()>
//   help <hex of GetHelpPath()>
//   copy <size> <length> <hex of the buffer's first max(size, 0) + 2 bytes>
// for each size given as an argument. The buffer starts out filled with 0x7f,
// so bytes the call leaves alone show as 7f.
#include "ZKCore/GetPathName.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void printHex(const char* label, const unsigned char* bytes, size_t count)
{
    printf("%s ", label);
    for (size_t i = 0; i < count; ++i)
        printf("%02x", bytes[i]);
    printf("\n");
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string install = GetInstallPath();
    printHex("install", reinterpret_cast<const unsigned char*>(install.data()), install.size());
    const std::string help = GetHelpPath();
    printHex("help", reinterpret_cast<const unsigned char*>(help.data()), help.size());
    for (int i = 1; i < argc; ++i) {
        const int size = atoi(argv[i]);
        const size_t shown = static_cast<size_t>(size > 0 ? size : 0) + 2;
        std::vector<unsigned char> buffer(shown, 0x7f);
        int length = -1;
        GETINSTALLPATH(reinterpret_cast<char*>(buffer.data()), size, &length);
        char label[64];
        snprintf(label, sizeof label, "copy %d %d", size, length);
        printHex(label, buffer.data(), shown);
    }
    return 0;
}
