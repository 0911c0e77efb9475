#pragma once
// Privileged steps of the setup utilities: a system tool run as root under the
// process's administrator authorization, which is asked for only while none is
// held, and a message saying which step failed.
#include <initializer_list>
#include <string>
#include <sys/types.h>

// True when the process holds the administrator authorization, asking for it
// (establishPrivsForSetup) only while none is held; false when it was refused.
bool havePrivileges();

// Runs tool with args (the tool's path not repeated) under the held
// authorization. True when the tool ended with status 0.
bool runPrivileged(const char* tool, std::initializer_list<const char*> args);

// Where the message of a failed step goes.
enum class StepReport { StderrAndLog, LogOnly, StderrOnly };

// runPrivileged, and when the step fails the message made from format and its
// arguments goes where report says.
bool runPrivilegedStep(StepReport report, const char* tool, std::initializer_list<const char*> args,
                       const char* format, ...) __attribute__((format(printf, 4, 5)));

// The owner argument of chown, "+uid:+gid", or "+uid" alone to leave the group
// as it is (also for a group the machine does not have, kNoSuchGroup), and a
// group's number for chgrp, "+gid", which has no use for kNoSuchGroup. The
// "+" makes chown and chgrp take the number as a number: bare, it is looked up
// as a name first, and a login or group may be called "1001".
std::string ownerArgument(uid_t user, gid_t group);
std::string ownerArgument(uid_t user);
std::string groupArgument(gid_t group);
