#pragma once
// The install's steps that may need administrator rights: preparing the
// destination folder before the copy, and making it group-writable after a
// successful one. The conclusion page calls them and shows what they say.
#include <QString>

// What the preparation of a destination did.
struct DestinationPreparation {
    // Administrator rights were used, or the destination lies under the
    // resource parent: after a successful copy the folder is made group-writable.
    bool privileged = false;
    // What failed, the text that follows the installer name; null when the folder is ready.
    const char* failure = nullptr;
};

// Prepares destination, which the user cannot write yet. Under the resource
// parent (compared without regard to case): the standard folders above it,
// the parent and the destination's folders in it, through
// verifyResourceDirectory; a destination the user still cannot write (another
// user's) is then handed to the user with administrator rights. Elsewhere:
// the folder itself, made with the user's rights, or else with administrator
// rights (asked for when none are held) and then handed to the user, whose
// rights the copy runs with.
// gPrivilegeReason must already say why rights may be asked for.
DestinationPreparation prepareDestination(const QString& destination);

// Makes destination group-writable (0775) under the held authorization; a
// failure is only written to standard error.
void makeGroupWritable(const QString& destination);
