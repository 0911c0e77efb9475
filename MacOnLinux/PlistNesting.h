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

struct PlistLimits {
    int levels = kPlistNestingLimit; // arrays and dictionaries one in another
    uint64_t values = kPlistValueLimit; // values built, every one a shared object stands for
    uint64_t bytes = kPlistByteLimit;   // text and data copied into them
};

enum class PlistNesting {
    Within,
    TooDeep,  // nested more than limits.levels, or (binary) objects that refer to each other in a loop
    TooLarge, // more values or bytes than the limits; (binary) objects that share their bytes
};

// Data that is no property list is Within: the parser refuses it on its own.
PlistNesting measurePlistNesting(const std::string& data, const PlistLimits& limits = {});

} // namespace maclinux
