// defaults read   <domain | path> <key>
// defaults write  <domain | path> <key> <text>
// defaults delete <domain | path> <key>
//
// A domain names this user's preferences file
// ($HOME/Library/Preferences/<domain>.plist); an absolute path names the file
// <path>.plist. Without a usable home folder (unset, relative, missing) a
// domain names no file: every verb fails with the reason and nothing is
// made. Values written are texts. A write replaces the file with a new one
// renamed into place, so the file is never left half written; writers of
// one file take turns, so none loses another's key; a write that has
// waited a few seconds for its turn fails and writes nothing. A file that is no
// property list, or nests too deeply or would build too much to be read
// safely, is never replaced: its other keys would be lost. An empty file, or
// one of blanks alone, holds no keys: a write replaces it. A new file is
// readable by every user (0644), and so are the folders a write makes for it
// outside the user's home folder (0755), whatever the umask.
// Deleting a key that is not there changes nothing and is no error: the key
// is absent afterwards, which is what was asked.
#include "MacOnLinux/Preferences.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

using maclinux::PrefValue;

namespace {

int usage()
{
    fprintf(stderr,
            "usage: defaults read <domain | path> <key>\n"
            "       defaults write <domain | path> <key> <text>\n"
            "       defaults delete <domain | path> <key>\n"
            "A path starts with \"/\" and leaves out \".plist\".\n");
    return 2;
}

// Empty, with the reason in error, when a domain has no file.
std::string fileFor(const std::string& target, std::string& error)
{
    if (target[0] != '/')
        return maclinux::preferencesFile(target, maclinux::PrefUser::Current, &error);
    const std::string suffix = ".plist";
    if (target.size() > suffix.size() && target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0)
        return target;
    return target + suffix;
}

void printValue(const PrefValue& value)
{
    switch (value.type) {
    case PrefValue::Type::String:
        printf("%s\n", value.text.c_str());
        break;
    case PrefValue::Type::Integer:
        printf("%lld\n", value.integer);
        break;
    case PrefValue::Type::Real:
        printf("%g\n", value.real);
        break;
    case PrefValue::Type::Boolean:
        printf("%d\n", value.boolean ? 1 : 0);
        break;
    case PrefValue::Type::Other:
        printf("(a value of another type)\n");
        break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    const std::string verb = argv[1];
    const std::string target = argv[2];
    const std::string key = argv[3];
    if (target.empty() || key.empty())
        return usage();
    std::string error;
    const std::string file = fileFor(target, error);
    if (file.empty()) {
        fprintf(stderr, "defaults: %s\n", error.c_str());
        return 1;
    }

    if (verb == "read" && argc == 4) {
        std::optional<PrefValue> value;
        if (!maclinux::readPlistValue(file, key, value, &error)) {
            fprintf(stderr, "defaults: %s\n", error.c_str());
            return 1;
        }
        if (!value) {
            fprintf(stderr, "defaults: the key %s does not exist in %s\n", key.c_str(), file.c_str());
            return 1;
        }
        printValue(*value);
        // A value that did not reach the reader must not pass for one read.
        if (fflush(stdout) != 0 || ferror(stdout)) {
            fprintf(stderr, "defaults: cannot write the value: %s\n", strerror(errno != 0 ? errno : EIO));
            return 1;
        }
        return 0;
    }
    if (verb == "write" && argc == 5) {
        if (!maclinux::writePlistKey(file, key, PrefValue::fromString(argv[4]), &error)) {
            fprintf(stderr, "defaults: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (verb == "delete" && argc == 4) {
        std::optional<PrefValue> value;
        if (!maclinux::readPlistValue(file, key, value, &error)) {
            fprintf(stderr, "defaults: %s\n", error.c_str());
            return 1;
        }
        if (value && !maclinux::writePlistKey(file, key, std::nullopt, &error)) {
            fprintf(stderr, "defaults: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    return usage();
}
