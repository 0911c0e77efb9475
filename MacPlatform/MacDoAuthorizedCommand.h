#pragma once
// The process's administrator authorization and the runner of system tools
// under it. Callers test gMacAuthorizationRef, obtain it (through the
// privilege dialogs) only while it is null, then run each tool with
// runCommandWithAuthority: the tool's path, and an argument vector closed by
// a null entry that does not repeat the path.
#include "MacOnLinux/Authorization.h"

#include <cstdio>

extern "C" {

// Null at start; held after createAuthority succeeded; null again after
// freeAuthority or a refused request.
extern AuthorizationRef gMacAuthorizationRef;

// Asks for the administrator right (the system prompts when it must).
// False, with the reference null, when it was refused or cancelled.
bool createAuthority(AuthorizationRef* authorization);
// Gives the authorization up and sets the reference to null. Only for a held reference.
void freeAuthority(AuthorizationRef* authorization);
// Runs the tool as root and copies its output to standard error. True when
// the tool ran and ended with status 0; otherwise false, with the tool, its
// arguments and the status reported on standard error.
bool runCommandWithAuthority(AuthorizationRef authorization, const char* tool, const char* const* arguments);
// The same with a time-stamped record of the run and the tool's output in
// log. False without a log, when the tool printed nothing, or when it failed.
bool runCommandWithAuthorityToLog(AuthorizationRef authorization, const char* tool, const char* const* arguments,
                                  FILE* log);
// Local date and time as asctime gives it, without the newline (24
// characters), into a buffer of at least 26 bytes.
void MDAC_log_datestr(char* buffer);
}
