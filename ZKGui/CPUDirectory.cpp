/*
 * Answers with fixed values (64-bit, folder "P4e") and passes the core and logical-thread counts
 * through from the kernel-entry readers.
 */
#include "ZKGui/CPUDirectory.h"

#include "ZKUtils/MacOnly/MacModel.h"

bool CCPUDirectory::Is64BitOS()
{
    return true;
}

std::string CCPUDirectory::GetCPUDirectory()
{
    return "P4e";
}

std::string CCPUDirectory::GetDefaultCPUDirectory()
{
    return "P4e";
}

int CCPUDirectory::NumberOfCPUs(bool)
{
    return static_cast<int>(cpu_core_count());
}

int CCPUDirectory::NumberOfLogicalThreads()
{
    return cpu_logical_count();
}
