#include "MacOnLinux/PlistNesting.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace maclinux {

namespace {

// The comparisons libplist may make to file a key of keyBytes bytes into a
// dictionary that has keysBefore keys: with every one of them.
uint64_t keyComparisons(uint64_t keysBefore, uint64_t keyBytes)
{
    return keysBefore * (1 + keyBytes / 128);
}

// ---------------------------------------------------------------- XML
//
// The scan moves through the text as libplist 2.2's XML reader does: the same
// tags, comments, CDATA sections, quoted attribute values and closing tags,
// the same tag names (cut at a NUL byte, as the reader copies them). Where
// the reader gives up or has its value complete, the scan stops: nothing
// more gets built. Where the reader would go on with an error it does not
// notice, the scan may go on too; it then counts more levels, never fewer.
// The reader has no references and expands nothing (its entities are
// shorter than their text, base64 longer than its data): it builds one
// value for each element and copies at most the text between its tags, so
// those are counted.

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class XmlScan
{
public:
    explicit XmlScan(const std::string& text) : s(text.data()), end(text.size()) {}

    PlistNesting measure(const PlistLimits& limits);

private:
    void skipBlanks()
    {
        while (pos < end && isBlank(s[pos]))
            ++pos;
    }

    void findChar(char c)
    {
        while (pos < end && s[pos] != c)
            ++pos;
    }

    // Moves to the first of chars; text in double quotes is passed over when quoted.
    void findNext(const char* chars, bool quoted)
    {
        const size_t count = strlen(chars);
        while (pos < end) {
            if (quoted && s[pos] == '"') {
                ++pos;
                findChar('"');
                if (pos >= end)
                    return;
            }
            if (memchr(chars, s[pos], count))
                return;
            ++pos;
        }
    }

    // Moves to text (which the caller then checks with at()).
    void findText(const char* text, bool quoted)
    {
        const size_t length = strlen(text);
        while (pos + length < end) {
            if (memcmp(s + pos, text, length) == 0)
                break;
            if (quoted && s[pos] == '"') {
                ++pos;
                findChar('"');
                if (pos >= end)
                    return;
            }
            ++pos;
        }
    }

    bool at(const char* text) const
    {
        const size_t length = strlen(text);
        return pos + length <= end && memcmp(s + pos, text, length) == 0;
    }

    // The text of an element up to its closing tag, comments and CDATA
    // sections included; false where the reader fails. tag is the name as
    // the reader holds it: taglen bytes, NUL bytes after a NUL.
    bool elementText(const std::string& tag, bool skipLeadingBlanks);

    const char* s;
    const size_t end;
    size_t pos = 0;
};

bool XmlScan::elementText(const std::string& tag, bool skipLeadingBlanks)
{
    if (skipLeadingBlanks)
        skipBlanks();
    for (;;) {
        findChar('<');
        if (pos >= end)
            return false;
        ++pos;
        if (pos >= end)
            return false;
        if (s[pos] == '/')
            break;
        if (s[pos] != '!')
            return false;
        ++pos;
        if (pos + 1 >= end)
            return false;
        if (s[pos] == '-' && s[pos + 1] == '-') {
            pos += 2;
            findText("-->", false);
            if (!at("-->"))
                return false;
            pos += 3;
        } else if (s[pos] == '[') {
            ++pos;
            if (pos + 8 >= end || memcmp(s + pos, "CDATA[", 6) != 0)
                return false;
            pos += 6;
            findText("]]>", false);
            if (!at("]]>"))
                return false;
            pos += 3;
        } else {
            return false;
        }
    }
    ++pos;
    // The closing name is compared as C strings are: it ends at a NUL byte.
    if (pos + tag.size() >= end)
        return false;
    for (size_t i = 0; i < tag.size(); ++i) {
        if (s[pos + i] != tag[i])
            return false;
        if (tag[i] == '\0')
            break;
    }
    pos += tag.size();
    skipBlanks();
    if (pos >= end || s[pos] != '>')
        return false;
    ++pos;
    return true;
}

PlistNesting XmlScan::measure(const PlistLimits& limits)
{
    constexpr PlistNesting kDone = PlistNesting::Within; // the reader stops here
    const int limit = limits.levels;
    std::vector<char> open;    // 'p' plist, 'd' dict, 'a' array: the reader's open tags
    std::vector<uint64_t> keys; // keys of each open dict
    int containers = 0;        // dicts and arrays among them
    int emptyRoot = 0;         // 1 when the top value is an empty dict or array, which stays open
    bool haveRoot = false;
    bool rootOpen = false;
    uint64_t values = 0;
    uint64_t bytes = 0;
    uint64_t comparisons = 0;
    while (pos < end) {
        skipBlanks();
        if (pos >= end)
            break;
        if (s[pos] != '<')
            return kDone;
        ++pos;
        if (pos >= end)
            return kDone;
        if (s[pos] == '?') {
            findText("?>", true);
            if (!at("?>"))
                return kDone;
            pos += 2;
            continue;
        }
        if (s[pos] == '!') {
            if (end - pos > 3 && memcmp(s + pos, "!--", 3) == 0) {
                pos += 3;
                findText("-->", false);
                if (!at("-->"))
                    return kDone;
                pos += 3;
            } else if (end - pos > 8 && memcmp(s + pos, "!DOCTYPE", 8) == 0) {
                pos += 8;
                bool embedded = false;
                while (pos < end) {
                    findNext(" \t\r\n[>", true);
                    if (pos >= end)
                        return kDone;
                    if (s[pos] == '[') {
                        embedded = true;
                        break;
                    }
                    if (s[pos] == '>') {
                        ++pos;
                        break;
                    }
                    skipBlanks();
                }
                if (embedded) {
                    findText("]>", true);
                    if (!at("]>"))
                        return kDone;
                    pos += 2;
                }
            } else {
                return kDone;
            }
            continue;
        }

        const size_t start = pos;
        findNext(" \r\n\t<>", false);
        if (pos >= end)
            return kDone;
        const size_t taglen = pos - start;
        std::string tag(taglen, '\0');
        for (size_t i = 0; i < taglen && s[start + i] != '\0'; ++i)
            tag[i] = s[start + i];
        if (s[pos] != '>')
            findNext("<>", true);
        if (pos >= end || s[pos] != '>')
            return kDone;
        bool empty = false;
        if (s[pos - 1] == '/') {
            const size_t slash = pos - start - 1;
            if (slash < taglen)
                tag[slash] = '\0';
            empty = true;
        }
        ++pos;
        const std::string name = tag.c_str();

        if (name == "plist") {
            if ((open.empty() && haveRoot) || empty)
                return kDone;
            open.push_back('p');
            continue;
        }
        if (name == "/plist") {
            if (open.empty() || open.back() != 'p')
                return kDone;
            open.pop_back();
            continue;
        }
        const bool text = name == "string" || name == "key" || name == "data";
        const bool value = text || name == "integer" || name == "real" || name == "date" || name == "true"
            || name == "false";
        if (name == "dict" || name == "array" || value) {
            if (++values > limits.values)
                return PlistNesting::TooLarge;
        }
        if (name == "dict" || name == "array") {
            const bool first = !haveRoot;
            haveRoot = true;
            if (empty) {
                // A level of its own, though nothing goes into it.
                if (containers + emptyRoot + 1 > limit)
                    return PlistNesting::TooDeep;
                if (first)
                    emptyRoot = 1;
                continue;
            }
            open.push_back(name == "dict" ? 'd' : 'a');
            if (name == "dict")
                keys.push_back(0);
            ++containers;
            rootOpen = rootOpen || first;
            if (containers + emptyRoot > limit)
                return PlistNesting::TooDeep;
            continue;
        }
        if (name[0] == '/') {
            const char kind = name == "/dict" ? 'd' : name == "/array" ? 'a' : '\0';
            if (open.empty() || open.back() != kind)
                return kDone;
            open.pop_back();
            if (kind == 'd')
                keys.pop_back();
            --containers;
            if (containers == 0 && rootOpen)
                return kDone; // the top value is complete
            continue;
        }
        if (!value)
            return kDone; // a tag the reader does not know
        const size_t textStart = pos;
        if (!empty && !elementText(tag, name != "string" && name != "key"))
            return kDone;
        if (text) {
            bytes += pos - textStart;
            if (bytes > limits.bytes)
                return PlistNesting::TooLarge;
        }
        if (name == "key" && !open.empty() && open.back() == 'd') {
            comparisons += keyComparisons(keys.back()++, pos - textStart);
            if (comparisons > limits.comparisons)
                return PlistNesting::TooManyKeys;
        }
        if (!haveRoot)
            return kDone; // the top value is no container
    }
    return kDone;
}

// ------------------------------------------------------------- binary
//
// The objects are followed from the top object through the references that
// libplist 2.2 follows (array, set and dictionary entries, keys included),
// with the same checks of sizes and ranges; each object is walked once, on
// an explicit stack, and what libplist builds for it remembered: libplist
// builds that again wherever the object is referred to.

// A number of width bytes, big-endian, as libplist reads it: the last 8 bytes when wider.
uint64_t bigEndian(const unsigned char* p, uint64_t width)
{
    if (width > 8) {
        p += width - 8;
        width = 8;
    }
    uint64_t value = 0;
    for (uint64_t i = 0; i < width; ++i)
        value = value << 8 | p[i];
    return value;
}

uint64_t sum(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

struct Container {
    uint64_t refs = 0;  // offset of the first reference
    uint64_t count = 0; // entries
    bool dict = false;  // keys, then as many values
};

// What libplist builds for an object, each time it is referred to.
struct Built {
    int levels = 0;      // arrays and dictionaries one in another; 0 for a container still being walked
    uint64_t values = 0; // values, the object's own included
    uint64_t bytes = 0;  // text and data copied
    uint64_t comparisons = 0; // of keys filed into dictionaries

    void add(const Built& part)
    {
        levels = std::max(levels, part.levels);
        values = sum(values, part.values);
        bytes = sum(bytes, part.bytes);
        comparisons = sum(comparisons, part.comparisons);
    }
};

class BinaryWalk
{
public:
    BinaryWalk(const std::string& data) : d(reinterpret_cast<const unsigned char*>(data.data())), n(data.size()) {}

    PlistNesting measure(const PlistLimits& limits);

private:
    struct Frame {
        uint64_t index;
        Container c;
        uint64_t next = 0; // references taken
        Built below;       // the entries so far
    };

    bool objectAt(uint64_t index, unsigned& type, uint64_t& size, uint64_t& at) const;
    bool containerAt(uint64_t index, Container& c) const;
    uint64_t copiedBytes(uint64_t index) const;
    bool nextReference(Frame& f, uint64_t& index) const;

    const unsigned char* d;
    const uint64_t n;
    unsigned offsetSize = 0;
    unsigned refSize = 0;
    uint64_t objects = 0;
    uint64_t table = 0;
};

// An object's type (high 4 bits of its marker), its size (a count of
// entries, bytes or characters) and where its contents start; false where
// libplist refuses the marker or the size.
bool BinaryWalk::objectAt(uint64_t index, unsigned& type, uint64_t& size, uint64_t& at) const
{
    at = bigEndian(d + table + index * offsetSize, offsetSize);
    if (at >= table)
        return false;
    type = d[at] & 0xF0;
    size = d[at] & 0x0F;
    ++at;
    const bool sized = type == 0x40 || type == 0x50 || type == 0x60 || type == 0xA0 || type == 0xC0 || type == 0xD0;
    if (size == 0x0F && sized) {
        if ((d[at] & 0xF0) != 0x10)
            return false;
        const uint64_t width = uint64_t(1) << (d[at] & 0x0F);
        ++at;
        if (at + width > table)
            return false;
        size = bigEndian(d + at, width);
        at += width;
    }
    return true;
}

// False for an object that is no container, or one libplist refuses before
// it reads any entry.
bool BinaryWalk::containerAt(uint64_t index, Container& c) const
{
    unsigned type = 0;
    uint64_t size = 0;
    uint64_t at = 0;
    if (!objectAt(index, type, size, at) || (type != 0xA0 && type != 0xC0 && type != 0xD0))
        return false;
    if (at + size < at || at + size > table)
        return false;
    c.refs = at;
    c.count = size;
    c.dict = type == 0xD0;
    return true;
}

// The text or data libplist copies out of an object that is no container.
uint64_t BinaryWalk::copiedBytes(uint64_t index) const
{
    unsigned type = 0;
    uint64_t size = 0;
    uint64_t at = 0;
    if (!objectAt(index, type, size, at))
        return 0;
    switch (type) {
    case 0x40: // data
    case 0x50: // ASCII text
        return size <= table - at ? size : 0;
    case 0x60: // UTF-16 text, made UTF-8: up to 3 bytes for each unit
        return size <= (table - at) / 2 ? 3 * size : 0;
    default:
        return 0;
    }
}

// The next reference of f's container, in libplist's order (a dictionary's
// key, then its value); false when libplist would read no more.
bool BinaryWalk::nextReference(Frame& f, uint64_t& index) const
{
    uint64_t at;
    if (!f.c.dict) {
        at = f.c.refs + f.next * refSize;
        if (f.next >= f.c.count || at + refSize > table)
            return false;
    } else {
        const uint64_t entry = f.next / 2;
        const uint64_t valueAt = f.c.refs + (entry + f.c.count) * refSize;
        if (entry >= f.c.count || valueAt + refSize > table)
            return false;
        at = f.next % 2 == 0 ? f.c.refs + entry * refSize : valueAt;
    }
    index = bigEndian(d + at, refSize);
    ++f.next;
    return true;
}

PlistNesting BinaryWalk::measure(const PlistLimits& limits)
{
    // What libplist checks before it reads an object; where it refuses, it builds nothing.
    constexpr uint64_t kTrailer = 32;
    if (n < 8 + kTrailer || n > UINT32_MAX)
        return PlistNesting::Within;
    const uint64_t dataEnd = n - kTrailer;
    const unsigned char* trailer = d + dataEnd;
    offsetSize = trailer[6];
    refSize = trailer[7];
    objects = bigEndian(trailer + 8, 8);
    const uint64_t root = bigEndian(trailer + 16, 8);
    table = bigEndian(trailer + 24, 8);
    uint64_t tableSize = 0;
    if (objects == 0 || offsetSize == 0 || refSize == 0 || root >= objects || table < 8 || table >= dataEnd
        || __builtin_mul_overflow(objects, offsetSize, &tableSize) || tableSize > dataEnd - table)
        return PlistNesting::Within;

    const size_t limit = limits.levels < 0 ? 0 : static_cast<size_t>(limits.levels);
    auto verdict = [&](const Built& b) {
        if (b.values > limits.values || b.bytes > limits.bytes)
            return PlistNesting::TooLarge;
        return b.comparisons > limits.comparisons ? PlistNesting::TooManyKeys : PlistNesting::Within;
    };
    // The containers walked, and those on the path (levels 0), so that a loop shows.
    std::unordered_map<uint64_t, Built> built;
    std::vector<Frame> path;
    // Containers of a sound file hold their references in bytes of their
    // own, so there are fewer references than bytes; more means objects
    // that share their bytes, which could make the walk long.
    uint64_t budget = n;
    // What one reference to index builds, added to part; a container not
    // walked yet goes on the path instead, and is added when it is left.
    auto reach = [&](uint64_t index, Built& part) {
        const auto known = built.find(index);
        if (known != built.end()) {
            if (known->second.levels == 0 || path.size() + static_cast<size_t>(known->second.levels) > limit)
                return PlistNesting::TooDeep;
            part.add(known->second);
            return PlistNesting::Within;
        }
        Container c;
        if (!containerAt(index, c)) {
            part.add({0, 1, copiedBytes(index)});
            return PlistNesting::Within;
        }
        if (path.size() + 1 > limit)
            return PlistNesting::TooDeep;
        built[index] = Built();
        path.push_back({index, c, 0, Built()});
        return PlistNesting::Within;
    };

    Built top;
    if (const PlistNesting reached = reach(root, top); reached != PlistNesting::Within)
        return reached;
    while (!path.empty()) {
        const size_t last = path.size() - 1;
        uint64_t index = 0;
        if (nextReference(path[last], index)) {
            if (budget-- == 0)
                return PlistNesting::TooLarge;
            if (index >= objects)
                continue;
            Built part;
            if (const PlistNesting reached = reach(index, part); reached != PlistNesting::Within)
                return reached;
            const Frame& f = path[last];
            if (f.c.dict && f.next % 2 == 1) // a key, filed among the keys before it
                part.comparisons = sum(part.comparisons, keyComparisons(f.next / 2, copiedBytes(index)));
            path[last].below.add(part);
            if (const PlistNesting so = verdict(path[last].below); so != PlistNesting::Within)
                return so;
            continue;
        }
        Built here = path[last].below;
        here.levels += 1;
        here.values = sum(here.values, 1);
        built[path[last].index] = here;
        path.pop_back();
        if (const PlistNesting so = verdict(here); so != PlistNesting::Within)
            return so;
        if (!path.empty())
            path.back().below.add(here);
    }
    return verdict(top);
}

} // namespace

PlistNesting measurePlistNesting(const std::string& data, const PlistLimits& limits)
{
    // libplist reads nothing shorter than 8 bytes, and data that starts so as binary.
    if (data.size() < 8)
        return PlistNesting::Within;
    if (data.compare(0, 8, "bplist00") == 0)
        return BinaryWalk(data).measure(limits);
    return XmlScan(data).measure(limits);
}

} // namespace maclinux
