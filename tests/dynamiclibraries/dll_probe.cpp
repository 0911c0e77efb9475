// Drives the dynamic-library layer from inside a bundle, one process per case.
//   dll_probe load NAME [SYMBOL...]  LoadLibraryA(NAME), then GetProcAddress for each
//                                    symbol; prints "loaded"/"null", "<symbol> found"/
//                                    "<symbol> null" (and x_answer's result), "free <rc>"
//   dll_probe dyld                   opens the log as a program does, calls
//                                    setMacDYLDPath twice; prints both results and
//                                    the variable between them
//   dll_probe null SYMBOL            opens the log, then GetProcAddress and
//                                    FreeLibrary with a null handle; prints
//                                    "<symbol> found"/"<symbol> null", "free <rc>"
#include "MacXUtils/Logging.h"
#include "ZKCore/UnixOnly/DLL2linuxSO.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc >= 3 && strcmp(argv[1], "load") == 0) {
        void* handle = LoadLibraryA(argv[2]);
        printf("%s\n", handle ? "loaded" : "null");
        if (!handle)
            return 0;
        for (int i = 3; i < argc; ++i) {
            void* address = GetProcAddress(handle, argv[i]);
            printf("%s %s\n", argv[i], address ? "found" : "null");
            if (address && strcmp(argv[i], "x_answer") == 0)
                printf("x_answer %d\n", reinterpret_cast<int (*)()>(address)());
        }
        printf("free %d\n", FreeLibrary(handle));
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "dyld") == 0) {
        ShouldStartMacLogging();
        printf("first %d\n", setMacDYLDPath());
        const char* value = getenv("DYLD_LIBRARY_PATH");
        printf("value %s\n", value ? value : "-");
        printf("second %d\n", setMacDYLDPath());
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "null") == 0) {
        ShouldStartMacLogging();
        printf("%s %s\n", argv[2], GetProcAddress(nullptr, argv[2]) ? "found" : "null");
        printf("free %d\n", FreeLibrary(nullptr));
        return 0;
    }
    fprintf(stderr, "usage: dll_probe load NAME [SYMBOL...] | dyld | null SYMBOL\n");
    return 2;
}
