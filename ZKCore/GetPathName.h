#pragma once
// Where the running application bundle lies.
#include <string>

// The ".app" folder of the running program, UTF-8, no trailing "/"; empty when unknown.
std::string GetInstallPath();
// Copies GetInstallPath() into buffer, cut to size - 1 bytes; length gets the bytes copied.
void GETINSTALLPATH(char* buffer, int size, int* length);
// The bundle's help folder, ending in "/".
std::string GetHelpPath();
