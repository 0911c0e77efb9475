// A preferences file as the preference readers and the defaults program read
// it; when it is a dictionary, also a write of one key into it and the
// read-back, as defaults write does. And the measure that keeps deep and
// expanding files from libplist: with small limits, whatever it lets pass is
// parsed, and libplist must have built no more levels, values and bytes of
// text and data than the limits.
#include "MacOnLinux/PlistNesting.h"
#include "MacOnLinux/Preferences.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string sFolder;

void removeFolder()
{
    unlink((sFolder + "/domain.plist").c_str());
    rmdir(sFolder.c_str());
}

const std::string& scratchFile()
{
    static std::string file;
    if (file.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-plist.XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        sFolder = pattern;
        atexit(removeFolder);
        file = sFolder + "/domain.plist";
    }
    return file;
}

// Whether what libplist builds from bytes stays within limits: levels of
// arrays and dictionaries, values (keys included) and bytes of text and
// data in values, counted without recursion.
bool builtWithin(const std::string& bytes, const maclinux::PlistLimits& limits)
{
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    int deepest = 0;
    uint64_t values = 0;
    uint64_t copied = 0;
    std::vector<std::pair<plist_t, int>> open;
    if (root)
        open.push_back({root, 1});
    while (!open.empty()) {
        const auto [node, level] = open.back();
        open.pop_back();
        ++values;
        uint64_t length = 0;
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            deepest = std::max(deepest, level);
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                open.push_back({plist_array_get_item(node, i), level + 1});
        } else if (plist_get_node_type(node) == PLIST_DICT) {
            deepest = std::max(deepest, level);
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            // A key counts as a value; its text is not counted, since
            // libplist aborts the program when it hands out a key that holds
            // a NUL byte.
            for (plist_t value = nullptr;; value = nullptr) {
                plist_dict_next_item(node, it, nullptr, &value);
                if (!value)
                    break;
                ++values;
                open.push_back({value, level + 1});
            }
            free(it);
        } else if (plist_get_node_type(node) == PLIST_STRING && plist_get_string_ptr(node, &length)) {
            copied += length;
        } else if (plist_get_node_type(node) == PLIST_DATA && plist_get_data_ptr(node, &length)) {
            copied += length;
        }
    }
    if (root)
        plist_free(root);
    return deepest <= limits.levels && values <= limits.values && copied <= limits.bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const maclinux::PlistLimits small{4, 1000, 100000};
    if (size <= UINT32_MAX && maclinux::measurePlistNesting(bytes, small) == maclinux::PlistNesting::Within
        && !builtWithin(bytes, small))
        abort();
    std::optional<maclinux::PrefValue> value;
    if (!maclinux::readPlistData(bytes, "DatabaseLocation", value))
        return 0;

    const std::string& file = scratchFile();
    FILE* f = fopen(file.c_str(), "wb");
    if (!f)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (!maclinux::writePlistKey(file, "DatabaseLocation", maclinux::PrefValue::fromString("/Users/Shared/DOVO300")))
        return 0;
    std::optional<maclinux::PrefValue> back;
    if (!maclinux::readPlistValue(file, "DatabaseLocation", back) || !back
        || back->type != maclinux::PrefValue::Type::String || back->text != "/Users/Shared/DOVO300")
        abort();
    return 0;
}
