#pragma once
// Static queries about the processor: the folder of processor-specific
// files, and the core and thread counts.
#include <string>

class CCPUDirectory
{
public:
    static bool Is64BitOS();
    // Name of the processor-specific folder: "P4e", without separators.
    static std::string GetCPUDirectory();
    static std::string GetDefaultCPUDirectory();
    // Physical cores; the argument has no effect.
    static int NumberOfCPUs(bool);
    static int NumberOfLogicalThreads();
};
