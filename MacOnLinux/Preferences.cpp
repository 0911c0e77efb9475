#include "MacOnLinux/Preferences.h"

#include "MacOnLinux/FileSizeSignal.h"
#include "MacOnLinux/HomeFolder.h"
#include "MacOnLinux/PlistNesting.h"

#include <plist/plist.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace maclinux {

PrefValue PrefValue::fromString(std::string s)
{
    PrefValue v;
    v.type = Type::String;
    v.text = std::move(s);
    return v;
}

PrefValue PrefValue::fromInteger(long long i)
{
    PrefValue v;
    v.type = Type::Integer;
    v.integer = i;
    return v;
}

namespace {

struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder() { if (node) plist_free(node); }
};

// Staged writes of this process for the current user, by domain then key.
std::mutex sStagedMutex;
std::map<std::string, std::map<std::string, std::optional<PrefValue>>> sStaged;

// This user's home folder: HOME, or the user database's when HOME is unset
// or names the root folder, whose "Library/Preferences" is every user's.
// Empty, with the reason, when there is none that can hold preferences
// (HomeFolder.h).
std::string homeFolder(std::string* error)
{
    std::string home;
    if (const char* variable = getenv("HOME"); variable && *variable)
        home = variable;
    if (home.empty() || isRootFolder(home)) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
            home = pw->pw_dir;
    }
    return usableHomeFolder(home, error);
}

// Why a file the limits keep from libplist is refused.
std::string refusal(PlistNesting verdict)
{
    switch (verdict) {
    case PlistNesting::Within:
        break;
    case PlistNesting::TooDeep:
        return "arrays and dictionaries nested more than " + std::to_string(kPlistNestingLimit) + " levels deep";
    case PlistNesting::TooLarge:
        return "reading it would build more than " + std::to_string(kPlistValueLimit) + " values or "
            + std::to_string(kPlistByteLimit >> 20) + " MiB of text and data";
    case PlistNesting::TooManyKeys:
        return "its dictionaries hold more keys than can be read in reasonable time";
    }
    return std::string();
}

// Reads the whole file; false when it cannot be read. Only a regular file is
// read (error 0 otherwise): opening a named pipe would wait for a writer,
// and a device such as /dev/zero never ends. A file of more than
// kPlistFileLimit bytes is refused from its size (tooLarge), and no more
// than that is read from one that grows meanwhile.
bool slurp(const std::string& path, std::string& data, int& error, bool& tooLarge)
{
    tooLarge = false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = errno;
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : 0;
        close(fd);
        return false;
    }
    tooLarge = uint64_t(st.st_size) > kPlistFileLimit;
    if (tooLarge) {
        close(fd);
        return false;
    }
    data.reserve(size_t(st.st_size));
    char chunk[65536];
    error = 0;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        data.append(chunk, size_t(n));
        if (data.size() > kPlistFileLimit) {
            tooLarge = true;
            break;
        }
    }
    close(fd);
    return error == 0 && !tooLarge;
}

enum class Load { Loaded, Missing, Damaged };

// False, with the reason, when data is not a property list with a
// dictionary at its top. Data nested too deeply, or that would build more
// than the limits, never reaches the parser.
bool parseDictionary(const std::string& data, PlistHolder& dict, std::string* why = nullptr)
{
    // An empty file, or one of blanks alone, holds no keys: an empty
    // dictionary, which a write then replaces with one holding its key.
    if (data.find_first_not_of(" \t\r\n") == std::string::npos) {
        dict.node = plist_new_dict();
        return true;
    }
    if (data.size() > UINT32_MAX) {
        if (why)
            *why = "not a property list";
        return false;
    }
    if (const PlistNesting verdict = measurePlistNesting(data); verdict != PlistNesting::Within) {
        if (why)
            *why = refusal(verdict);
        return false;
    }
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &dict.node);
    const bool ok = dict.node && plist_get_node_type(dict.node) == PLIST_DICT;
    if (!ok && why)
        *why = "not a property list";
    return ok;
}

Load loadDictionary(const std::string& path, PlistHolder& dict, std::string* error)
{
    std::string data;
    int err = 0;
    bool tooLarge = false;
    if (!slurp(path, data, err, tooLarge)) {
        if (err == ENOENT || err == ENOTDIR)
            return Load::Missing;
        if (error)
            *error = path + ": "
                + (tooLarge ? refusal(PlistNesting::TooLarge) : err != 0 ? strerror(err) : "not a property list");
        return Load::Damaged;
    }
    std::string why;
    if (!parseDictionary(data, dict, &why)) {
        if (error)
            *error = path + ": " + why;
        return Load::Damaged;
    }
    return Load::Loaded;
}

PrefValue fromNode(plist_t node)
{
    PrefValue v;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        // A binary property list can hold a string with a NUL byte inside,
        // which no caller could take as a text (and on which libplist's
        // plist_get_string_val aborts the program): it is no usable text.
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        if (s && strnlen(s, length) == length)
            v = PrefValue::fromString(std::string(s, length));
        break;
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        v = PrefValue::fromInteger(static_cast<long long>(u));
        break;
    }
    case PLIST_REAL:
        v.type = PrefValue::Type::Real;
        plist_get_real_val(node, &v.real);
        break;
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        v.type = PrefValue::Type::Boolean;
        v.boolean = b != 0;
        break;
    }
    default:
        v.type = PrefValue::Type::Other;
        break;
    }
    return v;
}

plist_t toNode(const PrefValue& v)
{
    switch (v.type) {
    case PrefValue::Type::String:
        return plist_new_string(v.text.c_str());
    case PrefValue::Type::Integer:
        return plist_new_uint(static_cast<uint64_t>(v.integer));
    case PrefValue::Type::Real:
        return plist_new_real(v.real);
    case PrefValue::Type::Boolean:
        return plist_new_bool(v.boolean);
    case PrefValue::Type::Other:
        break;
    }
    return nullptr;
}

// Whether path lies in folder (or is it), by name.
bool isWithin(const std::string& path, std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return !folder.empty() && path.compare(0, folder.size(), folder) == 0
        && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Makes the missing folders of a preferences file's path. Those outside this
// user's home folder (/Library and /Library/Preferences above all) are every
// user's: mode 0755 whatever the umask, or no other user could read the
// file. The user's own folders keep what the umask gives them.
bool makeFolders(const std::string& folder)
{
    const std::string home = homeFolder(nullptr);
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        partial = folder.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0755) != 0) {
            if (errno != EEXIST)
                return false;
        } else if (!isWithin(partial, home) && chmod(partial.c_str(), 0755) != 0) {
            return false;
        }
    }
    return true;
}

// The turn of one writer of a preferences file. A writer reads the file,
// changes one key and renames a new file into place; two at once would both
// start from the old file, and the key of the first to finish would be lost.
// So each holds an advisory lock from before it reads until the rename. The
// lock cannot be on the file itself, whose inode the rename replaces: it is
// on "<file>.lock" beside it, made for the turn and removed at its end, so
// that nothing stays beside the file. flock() lets go when the process
// ends, however it ends; a lock file left by a writer that was killed is
// taken as it is and removed by the next.
//
// The wait is bounded: a writer that holds the lock for long (hung, or
// stopped) must not freeze a window that writes a preference, nor hold up
// a program's end. A `defaults write` of a small file takes some 25 ms
// here, start to end, and 0.3 s on the slowest file the limits let through
// (PlistNesting.h): a writer that waits kWriterWait has let a dozen of the
// slowest turns pass, hundreds of ordinary ones. It then gives up and
// writes nothing.
constexpr std::chrono::milliseconds kWriterWait{5000};
constexpr std::chrono::milliseconds kWriterPoll{5};

class WriterTurn
{
public:
    WriterTurn() = default;
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;
    ~WriterTurn()
    {
        if (m_fd < 0)
            return;
        // Removed while held: a writer waiting on this file sees it gone
        // once its turn comes and takes the one named so now.
        unlink(m_lockPath.c_str());
        close(m_fd);
    }

    // Waits for the turn; false, with the reason, when the lock file cannot
    // be had, or is not had within kWriterWait.
    bool take(const std::string& path, std::string* error)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWriterWait;
        m_lockPath = path + ".lock";
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        bool madeFolders = false;
        for (;;) {
            // Only its owner (root, in /Library/Preferences) and root can
            // open it, so that no other user can hold the writers up by
            // holding the lock. Never through a link planted under its name,
            // nor waiting on a named pipe; for writing, as flock() over NFS
            // asks of an exclusive lock.
            const int fd = open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0 && errno == ENOENT && !madeFolders && !folder.empty()) {
                madeFolders = true;
                if (makeFolders(folder))
                    continue;
                if (error)
                    *error = folder + ": " + strerror(errno);
                return false;
            }
            if (fd < 0)
                return failed(error, m_lockPath, strerror(errno));
            struct stat held;
            const bool known = fstat(fd, &held) == 0;
            if (!known || !S_ISREG(held.st_mode)) {
                const std::string why = known ? "not a regular file" : strerror(errno);
                close(fd);
                return failed(error, m_lockPath, why);
            }
            const int locked = lockBefore(fd, deadline);
            const int lockError = errno;
            if (locked != 0 && lockError == EWOULDBLOCK) {
                close(fd);
                return failed(error, path, "being written by another program; try again later");
            }
            struct stat named;
            if (locked == 0 && lstat(m_lockPath.c_str(), &named) == 0 && named.st_dev == held.st_dev
                && named.st_ino == held.st_ino) {
                m_fd = fd;
                return true;
            }
            close(fd);
            if (locked != 0)
                return failed(error, m_lockPath, strerror(lockError));
            // The writer before removed it: the turn goes with the file now under that name.
        }
    }

private:
    // flock(LOCK_EX) that gives up at deadline (EWOULDBLOCK).
    static int lockBefore(int fd, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                return 0;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(kWriterPoll);
        }
    }

    static bool failed(std::string* error, const std::string& path, const std::string& why)
    {
        if (error)
            *error = path + ": " + why;
        return false;
    }

    std::string m_lockPath;
    int m_fd = -1;
};

// Writes data to a new file beside path and renames it into place, so a
// reader sees either the old file or the new one, never half of either.
bool replaceFile(const std::string& path, const std::string& data, mode_t mode, std::string* error)
{
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        if (error)
            *error = path + ": " + strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    const int savedErrno = errno;
    ok = (close(fd) == 0) && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    if (error)
        *error = path + ": " + strerror(ok ? errno : savedErrno);
    unlink(temp.c_str());
    return false;
}

} // namespace

std::string userPreferencesFolder(std::string* error)
{
    const std::string home = homeFolder(error);
    return home.empty() ? home : home + "/Library/Preferences";
}

std::string systemPreferencesFolder() { return "/Library/Preferences"; }

std::string preferencesFile(const std::string& domain, PrefUser user, std::string* error)
{
    const std::string folder = user == PrefUser::Current ? userPreferencesFolder(error) : systemPreferencesFolder();
    return folder.empty() ? folder : folder + "/" + domain + ".plist";
}

bool readPlistValue(const std::string& path, const std::string& key, std::optional<PrefValue>& value, std::string* error)
{
    value.reset();
    PlistHolder dict;
    switch (loadDictionary(path, dict, error)) {
    case Load::Missing:
        return true;
    case Load::Damaged:
        return false;
    case Load::Loaded:
        break;
    }
    if (plist_t node = plist_dict_get_item(dict.node, key.c_str()))
        value = fromNode(node);
    return true;
}

bool readPlistData(const std::string& data, const std::string& key, std::optional<PrefValue>& value)
{
    value.reset();
    PlistHolder dict;
    if (!parseDictionary(data, dict))
        return false;
    if (plist_t node = plist_dict_get_item(dict.node, key.c_str()))
        value = fromNode(node);
    return true;
}

bool writePlistKey(const std::string& path, const std::string& key, const std::optional<PrefValue>& value, std::string* error)
{
    // Past the file size limit the write fails (EFBIG) and the new file and
    // the lock file go; the signal would have left both behind.
    const FileSizeSignalHeld heldSignal;
    WriterTurn turn;
    if (!turn.take(path, error))
        return false;
    PlistHolder dict;
    mode_t mode = 0644;
    switch (loadDictionary(path, dict, error)) {
    case Load::Damaged:
        return false; // never replace a file we could not read: its keys would be lost
    case Load::Missing:
        dict.node = plist_new_dict();
        break;
    case Load::Loaded: {
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            mode = st.st_mode & 07777;
        break;
    }
    }
    plist_t node = nullptr;
    if (value) {
        node = toNode(*value);
        if (!node) {
            if (error)
                *error = "unsupported value type";
            return false;
        }
    }
    // A damaged file can name one key twice; the reader of the new file
    // would take the copy left behind. Every copy goes before the new value.
    for (uint32_t n = plist_dict_get_size(dict.node); n > 0 && plist_dict_get_item(dict.node, key.c_str()); --n)
        plist_dict_remove_item(dict.node, key.c_str());
    if (node)
        plist_dict_set_item(dict.node, key.c_str(), node);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict.node, &xml, &length);
    if (!xml) {
        if (error)
            *error = "cannot format property list";
        return false;
    }
    const std::string data(xml, length);
    plist_to_xml_free(xml);
    return replaceFile(path, data, mode, error);
}

std::optional<PrefValue> copyValue(const std::string& key, const std::string& domain, PrefUser user)
{
    if (user == PrefUser::Current) {
        std::lock_guard<std::mutex> lock(sStagedMutex);
        auto d = sStaged.find(domain);
        if (d != sStaged.end()) {
            auto k = d->second.find(key);
            if (k != d->second.end())
                return k->second;
        }
    }
    std::optional<PrefValue> value;
    const std::string path = preferencesFile(domain, user);
    if (!path.empty())
        readPlistValue(path, key, value);
    return value;
}

std::optional<PrefValue> copyAppValue(const std::string& key, const std::string& domain)
{
    if (auto v = copyValue(key, domain, PrefUser::Current))
        return v;
    return copyValue(key, domain, PrefUser::Any);
}

namespace {

// CoreFoundation saves what a program set and never synchronized when the
// program ends; so does this stand-in, for a program that ends through exit
// (returning from main included).
void synchronizeStagedAtExit()
{
    std::vector<std::string> domains;
    {
        std::lock_guard<std::mutex> lock(sStagedMutex);
        for (const auto& staged : sStaged)
            domains.push_back(staged.first);
    }
    for (const std::string& domain : domains)
        appSynchronize(domain);
}

} // namespace

void setAppValue(const std::string& key, const std::optional<PrefValue>& value, const std::string& domain)
{
    static std::once_flag atExit;
    std::call_once(atExit, [] { atexit(synchronizeStagedAtExit); });
    std::lock_guard<std::mutex> lock(sStagedMutex);
    sStaged[domain][key] = value;
}

bool appSynchronize(const std::string& domain)
{
    std::map<std::string, std::optional<PrefValue>> pending;
    {
        std::lock_guard<std::mutex> lock(sStagedMutex);
        auto d = sStaged.find(domain);
        if (d == sStaged.end())
            return true;
        pending = d->second;
    }
    std::string error;
    const std::string path = preferencesFile(domain, PrefUser::Current, &error);
    for (const auto& [key, value] : pending) {
        if (path.empty() || !writePlistKey(path, key, value, &error)) {
            // Stays staged, as CoreFoundation keeps unsaved changes.
            fprintf(stderr, "Cannot save the preferences of %s: %s\n", domain.c_str(), error.c_str());
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(sStagedMutex);
    sStaged.erase(domain);
    return true;
}

} // namespace maclinux
