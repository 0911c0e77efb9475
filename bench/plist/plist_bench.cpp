// plist_bench: writes preferences files whose dictionaries hold keys that
// libplist files into one hash chain (made of the blocks "aa" and "b@",
// which hash alike), as many as the limits let through, in XML and binary,
// in one dictionary or many, short keys or long; then times a read of one
// key and a write of one key, as `defaults` does, and prints
//   <case>: <bytes> bytes, <verdict>, read <seconds> s, write <seconds> s
#include "MacOnLinux/PlistNesting.h"
#include "MacOnLinux/Preferences.h"

#include <plist/plist.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Key number i of those that share one chain: 13 blocks after the padding.
std::string collidingKey(unsigned i, size_t length)
{
    std::string key(length - 26, 'p');
    for (int block = 0; block < 13; ++block)
        key += (i >> block) & 1 ? "b@" : "aa";
    return key;
}

// `dicts` dictionaries of `keys` colliding keys each, in XML: the top
// dictionary when one (a write files its keys again), else an array of them.
std::string build(int dicts, int keys, size_t length)
{
    auto dict = [&] {
        std::string xml = "<dict>";
        for (int k = 0; k < keys; ++k)
            xml += "<key>" + collidingKey(unsigned(k), length) + "</key><true/>";
        return xml + "</dict>";
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (dicts == 1)
        return xml + dict() + "</plist>\n";
    xml += "<dict><key>Dictionaries</key><array>";
    for (int d = 0; d < dicts; ++d)
        xml += dict();
    return xml + "</array></dict></plist>\n";
}

// The most keys of `length` bytes in each of `dicts` dictionaries that the limits let through.
int mostKeys(int dicts, size_t length, bool xml)
{
    const uint64_t weight = 1 + (length + (xml ? 6 : 0)) / 128; // the XML measure counts "</key>" too
    uint64_t keys = 0;
    while ((keys + 1) * keys / 2 * weight * uint64_t(dicts) <= maclinux::kPlistComparisonLimit)
        ++keys;
    return int(keys);
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

const char* verdictName(maclinux::PlistNesting v)
{
    switch (v) {
    case maclinux::PlistNesting::Within:
        return "within";
    case maclinux::PlistNesting::TooDeep:
        return "too deep";
    case maclinux::PlistNesting::TooLarge:
        return "too large";
    case maclinux::PlistNesting::TooManyKeys:
        return "too many keys";
    }
    return "?";
}

void runCase(const std::string& folder, int dicts, size_t length, bool xml, int extra = 0)
{
    const int keys = mostKeys(dicts, length, xml) + extra;
    std::string data = build(dicts, keys, length);
    if (!xml) {
        plist_t top = nullptr;
        plist_from_memory(data.data(), uint32_t(data.size()), &top);
        char* bytes = nullptr;
        uint32_t size = 0;
        if (top)
            plist_to_bin(top, &bytes, &size);
        plist_free(top);
        if (!bytes)
            exit(1);
        data.assign(bytes, size);
        free(bytes);
    }
    const std::string file = folder + "/case.plist";
    FILE* f = fopen(file.c_str(), "wb");
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        perror(file.c_str());
        exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    std::optional<maclinux::PrefValue> value;
    maclinux::readPlistValue(file, "Dictionaries", value);
    const double read = seconds(start);
    start = std::chrono::steady_clock::now();
    maclinux::writePlistKey(file, "Written", maclinux::PrefValue::fromString("v"));
    const double write = seconds(start);
    printf("%s, %d dictionar%s of %d keys of %zu bytes: %zu bytes, %s, read %.3f s, write %.3f s\n",
           xml ? "XML" : "binary", dicts, dicts == 1 ? "y" : "ies", keys, length, data.size(),
           verdictName(maclinux::measurePlistNesting(data)), read, write);
    fflush(stdout);
    unlink(file.c_str());
}

} // namespace

int main()
{
    char pattern[] = "/tmp/plist_bench.XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder)
        return 1;
    for (bool xml : {true, false}) {
        for (int dicts : {1, 8, 64, 256}) {
            runCase(folder, dicts, 26, xml);
            runCase(folder, dicts, xml ? 121 : 127, xml);
        }
        runCase(folder, 1, 1000, xml);
        runCase(folder, 1, 26, xml, 1); // one key more: refused
    }
    rmdir(folder);
    return 0;
}
