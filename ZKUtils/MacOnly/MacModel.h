#pragma once
// Reading kernel entries by name, the processor counts, and the name of the
// Mac model this program runs on.
#include <cstdint>
#include <string>

// Reads an integer entry of 1, 2, 4 or 8 bytes into value, widened to 64
// bits with its upper bytes cleared; false when the entry cannot be read.
bool sysctlbynameuint64(const char* name, std::uint64_t* value);
// The same, as a value; 0 when the entry cannot be read.
std::uint64_t sysctlbynameuint64(const char* name);
// A text entry up to its first NUL (at most 511 bytes); empty when it cannot be read.
std::string sysctlbynamestring(const char* name);

// Logical processors: "hw.logicalcpu", else "hw.ncpu", else 1.
int cpu_logical_count();
// Physical cores: "hw.physicalcpu", else the logical count.
std::int64_t cpu_core_count();

// The marketing name of the model when the catalogue lists the identifier
// with this processor brand string (exact bytes), else the identifier.
std::string get_model_name(const std::string& model, const std::string& brand);
// This machine's name, one blank, and its processor brand string.
std::string GetMacBrandCPU();

extern "C" {
// Writes this machine's name and a core-count suffix such as
// " (dual processor)" into buffer, with its NUL. 537 bytes always suffice.
void GetMacMachineSpecs(char* buffer);
}
