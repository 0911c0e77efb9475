#pragma once
// Users and groups, and the two process-wide settings of an installation.
#include <string>
#include <sys/types.h>

// True once the installation is for all users: folders get group admin and mode 0775.
extern bool gSystemScope;
// Id of the group "admin" (kNoSuchGroup when the machine has none), set when the wizard starts.
extern gid_t gAdminGid;

// What getGroupId answers for a group the machine does not have. Never to be
// passed on: chown(2) reads it as "leave the group as it is", and chgrp and
// chown(1) refuse the text "-1".
const gid_t kNoSuchGroup = static_cast<gid_t>(-1);

std::string getUserName(uid_t uid);
gid_t getGroupId(const char* groupName);
// Asks the system itself: may this process give a file of its own to the group?
bool isUserInGroup(const char* groupName);
