#pragma once
// The group database as macOS code expects to find it. macOS keeps the
// machine's administrators in the group "admin"; Linux systems name that
// group differently ("sudo" on Debian, "wheel" on many others). When no group
// is called "admin", the lookup of that name answers with the first of those
// two that exists, so code written for macOS keeps asking for "admin".
// Likewise macOS gives system files the group "wheel" (gid 0); where no group
// has that name (Debian), the lookup of "wheel" answers with "root", gid 0.
// Every other name, and an existing "admin" or "wheel", is looked up unchanged.
#include <cstddef>
#include <grp.h>
#include <string>

namespace maclinux {

// getgrnam_r with the substitutions above; same arguments and results.
int getGroupByName(const char* name, group* entry, char* buffer, size_t size, group** result);

// The name this machine's tools know the macOS group name by: the name of
// the group the lookup above finds, or name itself when it finds none.
std::string localGroupName(const char* name);

} // namespace maclinux
