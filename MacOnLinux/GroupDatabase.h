#pragma once
// The group database as macOS code expects to find it. macOS keeps the
// machine's administrators in the group "admin"; Linux systems name that
// group differently ("sudo" on Debian, "wheel" on many others). When no group
// is called "admin", the lookup of that name answers with the first of those
// two that exists, so code written for macOS keeps asking for "admin".
// Every other name, and an existing "admin", is looked up unchanged.
#include <cstddef>
#include <grp.h>

namespace maclinux {

// getgrnam_r with the substitution above; same arguments and results.
int getGroupByName(const char* name, group* entry, char* buffer, size_t size, group** result);

} // namespace maclinux
