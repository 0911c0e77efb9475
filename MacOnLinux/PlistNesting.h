#pragma once
// How deeply arrays and dictionaries nest in a property list, measured on its
// bytes before the parser sees them. libplist builds binary property lists,
// and prints and frees every value, by recursion without a limit: a file
// nested some 100,000 levels deep overflows the stack of whatever program
// reads it. The measure walks the bytes as libplist reads them, so that it
// sees every level libplist would build.
#include <string>

namespace maclinux {

// Far above any real preferences file, far below a depth that fills a stack.
constexpr int kPlistNestingLimit = 512;

// False when the property list in data nests arrays and dictionaries more
// than limit levels deep, or (binary) its objects refer to each other in a
// loop or share their bytes. Data that is no property list passes: the
// parser refuses it on its own.
bool plistNestingWithin(const std::string& data, int limit = kPlistNestingLimit);

} // namespace maclinux
