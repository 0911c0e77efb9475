// Sets preferences for this user and ends without synchronizing them.
//   stagedprefs_probe return|exit|abort
#include "MacOnLinux/Preferences.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[])
{
    using namespace maclinux;
    setAppValue("Preferences.KLBSettings", PrefValue::fromInteger(1), "com.quorv.Meridon");
    setAppValue("Other", PrefValue::fromString("kept"), "com.quorv.MeridonProbe");
    setAppValue("Removed", std::nullopt, "com.quorv.MeridonProbe");
    const char* how = argc > 1 ? argv[1] : "return";
    if (strcmp(how, "exit") == 0)
        exit(0);
    if (strcmp(how, "abort") == 0)
        abort();
    return 0;
}
