#include "ZKCore/UnixOnly/DLL2linuxSO.h"

#include "MacXUtils/Logging.h"
#include "ZKCore/GetPathName.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <strings.h>

namespace {

const char kSearchVariable[] = "DYLD_LIBRARY_PATH";
// Shown where the loader has no text to give.
const char kUnset[] = "(unset)";
const char kNullAddress[] = "symbol has a null address";
const char kNullHandle[] = "no library handle";
const char kNullSymbol[] = "no symbol name";

bool MacDYLDPathSet = false;

const char* shown(const char* text, const char* instead)
{
    return text ? text : instead;
}

} // namespace

extern "C" {

int setMacDYLDPath(void)
{
    if (MacDYLDPathSet)
        return 0;
    MacDYLDPathSet = true;
    const std::string folder = GetInstallPath() + "/Contents/Frameworks";
    const char* old = getenv(kSearchVariable);
    log_msg("DYLD_LIBRARY_PATH was %s\n", shown(old, kUnset));
    if (old && std::string(old).find(folder) != std::string::npos)
        return 0;
    // Built whole, however long: a value cut short would name a wrong folder.
    const std::string value = old ? std::string(old) + ":" + folder : folder;
    const int result = setenv(kSearchVariable, value.c_str(), 1);
    log_msg("setting of DYLD_LIBRARY_PATH to %s returned %d\n", value.c_str(), result);
    log_msg("DYLD_LIBRARY_PATH is now %s\n", shown(getenv(kSearchVariable), kUnset));
    return result;
}

void* LoadLibraryA(const char* name)
{
    dlerror();
    // The name is kept whole, however long: a cut name would load another library.
    std::string working = name ? name : "";
    ShouldStartMacLogging();
    const std::string bundle = GetInstallPath();
    const std::string folder = bundle.find("/Contents/SharedSupport") != std::string::npos
        ? bundle + "/../Frameworks/"
        : bundle + "/Contents/Frameworks/";
    if (working.size() >= 4 && strcasecmp(working.c_str() + working.size() - 3, ".so") == 0)
        working.resize(working.size() - 3);
    const std::string path = folder + working + ".dylib";
    // The Mac opens with RTLD_LOCAL | RTLD_FIRST and no binding mode. glibc
    // has no RTLD_FIRST (lookups through a handle also search the libraries
    // it depends on) and insists on a binding mode. RTLD_LOCAL is kept;
    // RTLD_LAZY is the nearest to naming no mode: functions are bound at
    // their first call, so a function that is never called cannot fail a load.
    void* handle = dlopen(path.c_str(), RTLD_LOCAL | RTLD_LAZY);
    const char* error = dlerror();
    if (handle) {
        log_msg("Successfully loaded DLL '%s'\n", path.c_str());
        return handle;
    }
    const char* text = shown(error, "");
    fprintf(stderr, "DLL ERROR: loading DLL '%s' '%s'\n", working.c_str(), text);
    log_msg("DLL ERROR: loading DLL '%s' '%s'\n", path.c_str(), text);
    return nullptr;
}

void* GetProcAddress(void* handle, const char* symbol)
{
    dlerror();
    // A null handle is glibc's RTLD_DEFAULT: dlsym would search the running
    // program and hand out its symbols as if they were the library's. A null
    // name is read by dlsym and crashes the program.
    const char* refused = !handle ? kNullHandle : !symbol ? kNullSymbol : nullptr;
    void* address = refused ? nullptr : dlsym(handle, symbol);
    const char* error = refused ? refused : dlerror();
    if (!address || error) {
        const char* name = shown(symbol, "");
        const char* text = shown(error, kNullAddress);
        log_msg("DLL ERROR: (%s): %s\n", name, text);
        fprintf(stderr, "DLL ERROR: (%s): %s\n", name, text);
    }
    return error ? nullptr : address;
}

int FreeLibrary(void* handle)
{
    // glibc's dlclose takes a null handle for a library and crashes.
    return handle ? dlclose(handle) : -1;
}

} // extern "C"
