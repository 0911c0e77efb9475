#pragma once
// The kernel entries that macOS code reads through sysctl and sysctlbyname,
// answered from this machine's own facts in /proc and /sys:
//   "hw.memsize"    installed memory in bytes (memory blocks online), 8 bytes
//   "hw.ncpu"       processors online, 4 bytes
//   "hw.logicalcpu" processors online, 4 bytes
//   "hw.physicalcpu" cores among the processors online (CPU topology), 4 bytes
//   "hw.model"      the firmware's product name, text; missing when the firmware gives none
//   "machdep.cpu.brand_string" the processor's model name, text
// Numbers are stored in the machine's byte order with the width the macOS
// kernel gives them; texts end with their NUL, which the length counts.
// The numeric names CTL_HW/HW_MEMSIZE and CTL_HW/HW_NCPU are the first two.
//
// Reads behave as the kernel's do: a null buffer asks for the length; a
// buffer too short fails with ENOMEM and is left untouched; an unknown
// name fails with ENOENT; nothing can be set (EPERM).
#include <cstddef>
#include <string>

namespace maclinux {

constexpr int CTL_HW = 6;
constexpr int HW_NCPU = 3;
constexpr int HW_MEMSIZE = 24;

int sysctl(int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen);
int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen);

// For tests: an entry fed here answers in place of the machine's (raw
// bytes, any name, any width); a hidden name fails as an unknown one does.
// resetSysctlEntries returns to the machine's own facts.
void feedSysctlEntry(const std::string& name, const std::string& bytes);
void hideSysctlEntry(const std::string& name);
void resetSysctlEntries();

} // namespace maclinux
