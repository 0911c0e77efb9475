#pragma once
// The Windows library calls over the platform's dynamic loader. Libraries
// are looked for as "<name>.dylib" in the application bundle's Frameworks
// folder; a ".so" ending of the name is dropped first.

extern "C" {
// Adds the bundle's Frameworks folder to DYLD_LIBRARY_PATH, once per
// process: 0 when nothing had to be done, else setenv's result.
int setMacDYLDPath(void);
// A handle for the library, or null (reported to standard error and the log).
void* LoadLibraryA(const char* name);
// The symbol's address, or null (reported to standard error and the log);
// null for a null handle too.
void* GetProcAddress(void* handle, const char* symbol);
// dlclose's result: 0 when the library was unloaded; -1 for a null handle.
int FreeLibrary(void* handle);
}
