#pragma once
// What libplist would build from a property list, measured on its bytes
// before the parser sees them. libplist builds binary property lists, and
// prints and frees every value, by recursion without a limit: a file nested
// some 100,000 levels deep overflows the stack of whatever program reads it.
// Its binary reader also builds a new value each time an object is referred
// to: a few hundred bytes of arrays that each refer many times to the next
// one expand to billions of values, and a text or data referred to many
// times is copied each time. The measure walks the bytes as libplist reads
// them, so that it sees every level, value and byte libplist would build.
// libplist also files the keys of a dictionary one by one, comparing each
// with keys filed before it: the measure counts those comparisons too.
#include <cstdint>
#include <string>

namespace maclinux {

// Far above any real preferences file, far below a depth that fills a stack.
constexpr int kPlistNestingLimit = 512;
// A real preferences file holds from a handful to some thousands of values.
// libplist builds 250,000 in about 50 MB and, in its slowest case (an XML
// dictionary, whose keys it compares one with another, so that the time
// grows with the square of their number), in about a quarter of a second;
// four times as many would take seconds.
constexpr uint64_t kPlistValueLimit = 250000;
// Text and data of a real preferences file come to kilobytes, a few
// megabytes where it keeps pictures or bookmarks; copying 64 MiB takes
// milliseconds.
constexpr uint64_t kPlistByteLimit = uint64_t(64) << 20;
// A file holds its text and data with markup around them (base64 is a third
// longer than its data): one larger than this is refused from its size, and
// never read.
constexpr uint64_t kPlistFileLimit = 2 * kPlistByteLimit;
// libplist files the keys of a dictionary in a hash table of 4,096 chains,
// from a hash that keys built of blocks such as "aa" and "b@" share, and
// scans a small dictionary whole: each key is compared with those before
// it in its chain (or dictionary), the text compared when the lengths are
// equal. Keys made to share one chain cost n^2/2 comparisons: 20,000 of
// them take 6 s to read, 124,000 some 19 minutes. The measure takes the
// worst for every dictionary, whatever its keys' hashes: each key compared
// with every key before it, a comparison of an L-byte key weighing
// 1 + L/128 (measured: a step along a chain costs about 12 ns, comparing a
// byte about 0.07 ns). The limit lets one dictionary hold 4,096 short keys,
// far more than a real preferences file has in one. The worst files that
// pass it (keys that all collide, in one dictionary or 256, XML or binary,
// short or long: bench/plist) take at most 0.2 s to read and 0.3 s to write
// here; one more key in a dictionary of 4,096 is refused in a millisecond.
constexpr uint64_t kPlistComparisonLimit = uint64_t(1) << 23;

struct PlistLimits {
    int levels = kPlistNestingLimit; // arrays and dictionaries one in another
    uint64_t values = kPlistValueLimit; // values built, every one a shared object stands for
    uint64_t bytes = kPlistByteLimit;   // text and data copied into them
    uint64_t comparisons = kPlistComparisonLimit; // of keys filed into dictionaries, weighed by length
};

enum class PlistNesting {
    Within,
    TooDeep,  // nested more than limits.levels, or (binary) objects that refer to each other in a loop
    TooLarge, // more values or bytes than the limits; (binary) objects that share their bytes
    TooManyKeys, // dictionaries whose keys would take more than limits.comparisons to file
};

// Data that is no property list is Within: the parser refuses it on its own.
PlistNesting measurePlistNesting(const std::string& data, const PlistLimits& limits = {});

} // namespace maclinux
