#pragma once
// The install's steps that may need administrator rights: preparing the
// destination folder before the copy, and making it group-writable after a
// successful one. The conclusion page calls them and shows what they say.
#include "MacSpecific/TRNV/PinnedFolder.h"

#include <QString>

// What the preparation of a destination did.
struct DestinationPreparation {
    // Administrator rights were used, or the destination lies under the
    // resource parent: after a successful copy the folder is made group-writable.
    bool privileged = false;
    // What failed, the text that follows the installer name; null when the folder is ready.
    const char* failure = nullptr;
    // The folder prepared, pinned as soon as it was there (before it was
    // handed to the user); pinned whenever failure is null.
    PinnedFolder folder;
};

// The failure for a destination that cannot be reached, to be used or pinned.
extern const char kNoAccessText[];
// The failure for a destination whose last part is a symbolic link: the
// install refuses it rather than follow it, since whoever owns the link can
// turn it elsewhere.
extern const char kDestinationIsLinkText[];

// Prepares destination, which the user cannot write yet. Under the resource
// parent (compared without regard to case): the standard folders above it,
// the parent and the destination's folders in it, through
// verifyResourceDirectory; a destination the user still cannot write (another
// user's) is then handed to the user with administrator rights. Elsewhere:
// the folder itself, made with the user's rights, or else with administrator
// rights (asked for when none are held) and then handed to the user, whose
// rights the copy runs with. The folder is pinned once it is there; a
// destination that is a link is not followed. Under the resource parent no
// link on the way is followed that someone other than root may change: such
// a destination is refused (kDestinationIsLinkText) before anything changes,
// and every step acts on the folder it made or checked, held open.
// gPrivilegeReason must already say why rights may be asked for.
DestinationPreparation prepareDestination(const QString& destination);

// A destination the user can write already, pinned as prepareDestination
// would pin it: under the resource parent reached without a link that someone
// other than root may change (throughLink tells such a refusal), elsewhere by
// its name.
PinnedFolder pinWritableDestination(const QString& destination, bool& throughLink);

// Makes the pinned destination group-writable (0775) under the held
// authorization, whatever its name leads to by then; a failure is only
// written to standard error.
void makeGroupWritable(const PinnedFolder& destination);
