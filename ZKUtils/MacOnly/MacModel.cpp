/*
 * Reads kernel entries by name and builds on them the processor counts and a model name. The
 * integer reader keeps only the bytes an entry fills, and the counts fall back from one entry to
 * the next. The model catalogue, two maps filled from macosxmodel.def on the first name lookup, is
 * only read afterwards.
 */
#include "ZKUtils/MacOnly/MacModel.h"

#include "MacOnLinux/Sysctl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

bool sysctlbynameuint64(const char* name, std::uint64_t* value)
{
    // length goes in as the room in value and comes back as the bytes the entry filled, which
    // picks the case below.
    size_t length = sizeof *value;
    if (maclinux::sysctlbyname(name, value, &length, nullptr, 0) == -1)
        return false;
    // A narrower entry fills only the first bytes; what lay beyond them
    // must not show in the result.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(value);
    // Example: a 4-byte entry leaves its value in the first four bytes and old contents in the
    // rest; copying those four into a uint32_t and widening keeps just the value. Other lengths, 8
    // included, stand as read.
    switch (length) {
    case 1: {
        std::uint8_t v;
        memcpy(&v, bytes, sizeof v);
        *value = v;
        break;
    }
    case 2: {
        std::uint16_t v;
        memcpy(&v, bytes, sizeof v);
        *value = v;
        break;
    }
    case 4: {
        std::uint32_t v;
        memcpy(&v, bytes, sizeof v);
        *value = v;
        break;
    }
    default:
        break;
    }
    return true;
}

std::uint64_t sysctlbynameuint64(const char* name)
{
    std::uint64_t value = 0;
    return sysctlbynameuint64(name, &value) ? value : 0;
}

std::string sysctlbynamestring(const char* name)
{
    char buffer[512];
    size_t length = sizeof buffer;
    if (maclinux::sysctlbyname(name, buffer, &length, nullptr, 0) == -1)
        return std::string();
    // strnlen stops at the first NUL within the bytes returned, so an unterminated text is still
    // bounded.
    return std::string(buffer, strnlen(buffer, length));
}

int cpu_logical_count()
{
    std::uint64_t value = 0;
    if (sysctlbynameuint64("hw.logicalcpu", &value))
        return static_cast<int>(static_cast<std::uint32_t>(value));
    if (sysctlbynameuint64("hw.ncpu", &value))
        return static_cast<int>(static_cast<std::uint32_t>(value));
    return 1;
}

std::int64_t cpu_core_count()
{
    std::uint64_t value = 0;
    if (sysctlbynameuint64("hw.physicalcpu", &value))
        return static_cast<std::int64_t>(value);
    return cpu_logical_count();
}

namespace {

std::map<std::string, std::string> s_models;
std::map<std::string, std::set<std::string>> s_processors;

// Fills the catalogue once. Concurrent first calls wait for the one that
// fills; a fill cut short by an exception is completed by the next call.
void init_model_information()
{
    static std::atomic<bool> initialized{false};
    static std::mutex fill;
    // Acquire pairs with the release store below: a caller that sees true also sees the filled
    // maps, without taking the lock.
    if (initialized.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(fill);
    // Checked again under the lock so a caller that waited while another filled does not fill
    // twice.
    if (initialized.load(std::memory_order_relaxed))
        return;
#define MAC_MODEL(identifier, name) s_models[identifier] = name;
#define MAC_CPU(identifier, brand) s_processors[identifier].insert(brand);
#include "ZKUtils/MacOnly/macosxmodel.def"
#undef MAC_MODEL
#undef MAC_CPU
    initialized.store(true, std::memory_order_release);
}

} // namespace

std::string get_model_name(const std::string& model, const std::string& brand)
{
    init_model_information();
    const auto processors = s_processors.find(model);
    // The identifier must be listed with this exact brand and have a name; otherwise the
    // identifier itself comes back.
    if (processors != s_processors.end() && processors->second.count(brand)) {
        const auto name = s_models.find(model);
        if (name != s_models.end())
            return name->second;
    }
    return model;
}

std::string GetMacBrandCPU()
{
    const std::string brand = sysctlbynamestring("machdep.cpu.brand_string");
    const std::string model = sysctlbynamestring("hw.model");
    return get_model_name(model, brand) + " " + brand;
}

extern "C" void GetMacMachineSpecs(char* buffer)
{
    const std::string model = sysctlbynamestring("hw.model");
    const std::string brand = sysctlbynamestring("machdep.cpu.brand_string");
    const std::string name = get_model_name(model, brand);
    const int cores = static_cast<int>(cpu_core_count());
    // 29 bytes fit the longest suffix: " (-2147483648 processors)" is 25 bytes plus the NUL.
    char suffix[29];
    switch (cores) {
    case 1:
        strcpy(suffix, " (single processor)");
        break;
    case 2:
        strcpy(suffix, " (dual processor)");
        break;
    case 4:
        strcpy(suffix, " (quad processor)");
        break;
    default:
        snprintf(suffix, sizeof suffix, " (%d processors)", cores);
        break;
    }
    memcpy(buffer, name.data(), name.size());
    strcpy(buffer + name.size(), suffix);
}
