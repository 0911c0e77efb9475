#pragma once
// Preferences as macOS keeps them, on a machine without CoreFoundation:
// one property-list file per domain and scope.
//   this user:  $HOME/Library/Preferences/<domain>.plist
//   all users:  /Library/Preferences/<domain>.plist
// Reads follow the platform's standard search (this user first, then all
// users). Writes for this user are staged in the process and written by
// appSynchronize, atomically (a new file renamed into place), or, as
// CoreFoundation does, when the program exits with values still staged. The
// `defaults` tool of this project reads and writes the same files.
#include <optional>
#include <string>

namespace maclinux {

struct PrefValue {
    enum class Type { String, Integer, Real, Boolean, Other };
    Type type = Type::Other;
    std::string text;      // Type::String, UTF-8
    long long integer = 0; // Type::Integer
    double real = 0;       // Type::Real
    bool boolean = false;  // Type::Boolean

    static PrefValue fromString(std::string s);
    static PrefValue fromInteger(long long v);
};

enum class PrefUser { Current, Any };

// $HOME/Library/Preferences, the home from the user database when HOME is
// unset. Empty, with the reason in error, when the home folder is not set,
// not an absolute path, or not an existing folder: this user then has no
// preferences; reads find nothing and writes fail.
std::string userPreferencesFolder(std::string* error = nullptr);
std::string systemPreferencesFolder(); // /Library/Preferences
// The domain's file, named by the domain in UTF-8; empty as userPreferencesFolder is.
std::string preferencesFile(const std::string& domain, PrefUser user, std::string* error = nullptr);

// CFPreferencesCopyAppValue: the standard search.
std::optional<PrefValue> copyAppValue(const std::string& key, const std::string& domain);
// CFPreferencesCopyValue for one scope only (the current host is the only host here).
std::optional<PrefValue> copyValue(const std::string& key, const std::string& domain, PrefUser user);
// CFPreferencesSetAppValue: staged for this user until appSynchronize or exit; no value removes the key.
void setAppValue(const std::string& key, const std::optional<PrefValue>& value, const std::string& domain);
// CFPreferencesAppSynchronize: writes what is staged for the domain; false,
// with a message on standard error, when the file cannot be written.
bool appSynchronize(const std::string& domain);

// File-level access shared with the `defaults` tool. readPlistValue gives
// true and no value for a missing file and for an empty one (or one of blanks
// alone, which a write replaces), false for one that is not a property
// list, nests arrays and dictionaries too deeply or would build too much
// (PlistNesting.h); writePlistKey refuses such a file too, and otherwise
// replaces or (no value) removes one key and renames a new file into place.
// A new file gets mode 0644, and folders it makes outside this user's home
// folder 0755, whatever the umask.
// Writers of one file take turns (a lock file "<file>.lock" beside it while
// one works), so that none loses a key another writes at the same time; one
// that has waited a few seconds gives up ("being written by another
// program") and writes nothing. A file larger than kPlistFileLimit is
// refused from its size, unread.
bool readPlistValue(const std::string& path, const std::string& key, std::optional<PrefValue>& value, std::string* error = nullptr);
bool writePlistKey(const std::string& path, const std::string& key, const std::optional<PrefValue>& value, std::string* error = nullptr);
// The reading behind readPlistValue, on the file's bytes: false when they are
// not a property list whose top is a dictionary, nest too deeply or would
// build too much.
bool readPlistData(const std::string& data, const std::string& key, std::optional<PrefValue>& value);

} // namespace maclinux
