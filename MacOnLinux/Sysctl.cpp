/*
 * Answers sysctl and sysctlbyname reads of a few macOS hardware names from /proc and /sys. Both
 * entry points reach readEntry, which refuses any new value, asks entry for the bytes and copies
 * them out under the kernel's length-query and too-short rules. entry consults the test overrides
 * under sEntriesMutex first: a hidden name is unknown and a fed name returns its stored bytes.
 * Only otherwise does machineEntry read the machine, afresh on every call. Numbers leave as raw
 * host-order bytes of a fixed width, and texts carry a trailing NUL that the length counts.
 */
#include "MacOnLinux/Sysctl.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace maclinux {

namespace {

// Guards sFed and sHidden only; machineEntry's file reads run outside it, so slow reads never hold
// up a feed or hide.
std::mutex sEntriesMutex;
// A name sits in at most one of sFed and sHidden, since feeding and hiding each erase it from the
// other.
std::map<std::string, std::string> sFed;
std::set<std::string> sHidden;

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(std::string s)
{
    // Trailing NULs go too, so a device-tree text that ends in one compares and prints as plain
    // text.
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\0'))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t'))
        ++start;
    return s.substr(start);
}

template <typename T>
std::string bytesOf(T value)
{
    // Copies the value's own bytes, so the width is the type's and the order the host's: an
    // int32_t of 4 becomes 4 bytes.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string textEntry(const std::string& text)
{
    // The NUL belongs to the value, so "Xeon" is answered as 5 bytes.
    return text + '\0';
}

// A kernel CPU list such as "0-3,8,10-11".
std::set<int> parseCpuList(const std::string& list)
{
    std::set<int> cpus;
    std::stringstream in(trimmed(list));
    std::string range;
    while (std::getline(in, range, ',')) {
        if (range.empty())
            continue;
        char* end = nullptr;
        const long first = strtol(range.c_str(), &end, 10);
        long last = first;
        // For "10-11", strtol stops at the dash, giving first 10 and last 11; for "8", end points
        // at the NUL and last stays 8.
        if (*end == '-')
            last = strtol(end + 1, nullptr, 10);
        // A reversed range such as "5-2" adds nothing, and one range adds at most 65536 processors
        // however large its upper number.
        for (long cpu = first; cpu <= last && cpu - first < 65536; ++cpu)
            cpus.insert(static_cast<int>(cpu));
    }
    return cpus;
}

std::set<int> onlineCpus()
{
    // The file is used only when it yields at least one processor; otherwise sysconf's count
    // stands in.
    if (const auto list = readFile("/sys/devices/system/cpu/online")) {
        std::set<int> cpus = parseCpuList(*list);
        if (!cpus.empty())
            return cpus;
    }
    std::set<int> cpus;
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed or zero sysconf still yields processor 0, so the count is never below one.
    for (long i = 0; i < (n > 0 ? n : 1); ++i)
        cpus.insert(static_cast<int>(i));
    return cpus;
}

// Cores are told apart by the set of processors that share them: every
// hardware thread of one core lists the same siblings.
int coresOnline(const std::set<int>& cpus)
{
    std::set<std::string> cores;
    for (int cpu : cpus) {
        const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        // core_cpus_list is tried first, thread_siblings_list second.
        auto siblings = readFile(topology + "core_cpus_list");
        if (!siblings)
            siblings = readFile(topology + "thread_siblings_list");
        if (!siblings)
            return static_cast<int>(cpus.size()); // no topology: each processor counts as a core
        // Processors 0 to 3 listing "0,2", "1,3", "0,2", "1,3" give two distinct texts, so two
        // cores.
        cores.insert(trimmed(*siblings));
    }
    return static_cast<int>(cores.size());
}

// Installed memory: the memory blocks online, each of the block size. This
// counts what the kernel keeps for itself, as the Mac's figure does; where
// the kernel shows no blocks, the total it manages is the nearest figure.
std::uint64_t installedMemory()
{
    const std::string folder = "/sys/devices/system/memory/";
    std::uint64_t blockSize = 0;
    if (const auto text = readFile(folder + "block_size_bytes"))
        blockSize = strtoull(trimmed(*text).c_str(), nullptr, 16);
    std::uint64_t blocks = 0;
    if (blockSize != 0) {
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                // Only names of the form memory followed by a digit are blocks; block_size_bytes
                // and other entries are skipped.
                if (strncmp(entry->d_name, "memory", 6) != 0 || entry->d_name[6] < '0' || entry->d_name[6] > '9')
                    continue;
                const auto online = readFile(folder + entry->d_name + "/online");
                // A block whose online file is missing or says anything but "1" is not counted.
                if (online && trimmed(*online) == "1")
                    ++blocks;
            }
            closedir(dir);
        }
    }
    if (blocks != 0)
        return blocks * blockSize;
    struct sysinfo info;
    if (sysinfo(&info) == 0)
        return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    return 0;
}

std::optional<std::string> productName()
{
    // The first path giving a non-empty text after trimming wins.
    for (const char* path : {"/sys/class/dmi/id/product_name", "/sys/devices/virtual/dmi/id/product_name",
                             "/sys/firmware/devicetree/base/model", "/proc/device-tree/model"}) {
        if (const auto text = readFile(path)) {
            const std::string name = trimmed(*text);
            if (!name.empty())
                return name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> processorModelName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        // The key is trimmed because cpuinfo pads it with tabs before the colon; the first
        // processor's line is the answer.
        if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "model name")
            continue;
        return trimmed(line.substr(colon + 1));
    }
    return std::nullopt;
}

std::optional<std::string> machineEntry(const std::string& name)
{
    if (name == "hw.memsize")
        return bytesOf<std::uint64_t>(installedMemory());
    if (name == "hw.ncpu" || name == "hw.logicalcpu")
        return bytesOf<std::int32_t>(static_cast<std::int32_t>(onlineCpus().size()));
    if (name == "hw.physicalcpu")
        return bytesOf<std::int32_t>(coresOnline(onlineCpus()));
    if (name == "hw.model") {
        if (const auto model = productName())
            return textEntry(*model);
        return std::nullopt;
    }
    if (name == "machdep.cpu.brand_string") {
        if (const auto brand = processorModelName())
            return textEntry(*brand);
        return std::nullopt;
    }
    // Any other name yields nothing, which readEntry reports as ENOENT.
    return std::nullopt;
}

std::optional<std::string> entry(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(sEntriesMutex);
        if (sHidden.count(name))
            return std::nullopt;
        const auto fed = sFed.find(name);
        if (fed != sFed.end())
            return fed->second;
    }
    return machineEntry(name);
}

int fail(int error)
{
    errno = error;
    return -1;
}

int readEntry(const std::string& name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
{
    // The checks run in a fixed order: any attempt to set fails with EPERM before the name is even
    // looked up, then ENOENT, then EFAULT.
    if (newp || newlen)
        return fail(EPERM);
    const auto value = entry(name);
    if (!value)
        return fail(ENOENT);
    if (!oldlenp)
        return fail(EFAULT);
    // A null buffer asks only for the length: hw.memsize answers 8.
    if (!oldp) {
        *oldlenp = value->size();
        return 0;
    }
    // A short buffer fails before any copy, leaving the buffer and *oldlenp as they were.
    if (*oldlenp < value->size())
        return fail(ENOMEM);
    memcpy(oldp, value->data(), value->size());
    *oldlenp = value->size();
    return 0;
}

} // namespace

int sysctl(int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
{
    // Only two-level CTL_HW names are known; any other length or first level fails as unknown.
    if (!name || namelen != 2 || name[0] != CTL_HW)
        return fail(ENOENT);
    switch (name[1]) {
    case HW_MEMSIZE:
        return readEntry("hw.memsize", oldp, oldlenp, newp, newlen);
    case HW_NCPU:
        return readEntry("hw.ncpu", oldp, oldlenp, newp, newlen);
    default:
        return fail(ENOENT);
    }
}

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
{
    if (!name)
        return fail(ENOENT);
    // The name is looked up as given, so fed test names answer here as well.
    return readEntry(name, oldp, oldlenp, newp, newlen);
}

void feedSysctlEntry(const std::string& name, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(sEntriesMutex);
    sHidden.erase(name);
    sFed[name] = bytes;
}

void hideSysctlEntry(const std::string& name)
{
    std::lock_guard<std::mutex> lock(sEntriesMutex);
    sFed.erase(name);
    sHidden.insert(name);
}

void resetSysctlEntries()
{
    std::lock_guard<std::mutex> lock(sEntriesMutex);
    sFed.clear();
    sHidden.clear();
}

} // namespace maclinux
