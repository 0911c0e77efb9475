// A preferences file as the preference readers and the defaults program read
// it; when it is a dictionary, also a write of one key into it and the
// read-back, as defaults write does.
#include "MacOnLinux/Preferences.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unistd.h>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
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
