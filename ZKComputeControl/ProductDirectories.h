#pragma once
// Folders of an installation. For all users (gSystemScope) a folder belongs
// to the group admin with mode 0775; otherwise folders are made 0755 and left
// alone. Each operation tries the plain system call first and, for all users,
// repeats a failed step with a system tool under administrator rights.
// Every operation returns kFolderReady when done, otherwise the number of the
// failed step; the numbers of different operations overlap.

enum {
    kFolderReady = 0,
};

// Results of fixupDirectory.
enum {
    kFixupNoStatus = 1,
    kFixupNotAFolder = 2,
    kFixupPrivilegedChgrpFailed = 3,
    kFixupChgrpFailed = 4, // not for lack of rights
    kFixupPrivilegesRefused = 4,
    kFixupPrivilegedChmodFailed = 5,
    kFixupChmodFailed = 6, // not for lack of rights
};

// Results of createProductDirectory, besides those of fixupDirectory.
enum {
    kProductPrivilegedMkdirFailed = 1,
    kProductPrivilegedChownFailed = 2,
    kProductMkdirFailed = 3, // for one user, who is not asked for rights
    kProductPrivilegesRefused = 4,
};

// Results of createResourceDirectory, besides those of createProductDirectory.
enum {
    kResourcePrivilegedMkdirFailed = 1, // the parent
    kResourcePathTooLong = 1,           // parent/subfolder is longer than 4095 bytes
    kResourcePrivilegedChgrpFailed = 2, // the parent
    kResourcePrivilegedSubMkdirFailed = 3,
    kResourcePrivilegedSubChownFailed = 4,
    kResourcePrivilegesRefused = 4,
    kResourceMkdirFailed = 5, // the parent, for one user
};

// Result of verifyResourceDirectory besides those of the operations above: a
// path that cannot be composed or whose status cannot be read.
enum {
    kVerifyResourceFailed = 1,
};

// Result of every operation when the folder, or one on the way to it, is
// reached through a symbolic link that someone other than root could change:
// nothing is changed through it. Every step that may run with rights acts on
// a folder held open (HeldFolder.h), reached without such a link.
enum {
    kFolderThroughLink = 10,
};

class HeldFolder;

// Gives an existing folder the group admin and group write permission.
int fixupDirectory(const char* path);

// Makes one folder. Made without rights: the result of fixupDirectory.
int createProductDirectory(const char* path);

// Makes parent and parent/subfolder. Parent made without rights: the result
// of createProductDirectory on the sub-folder.
int createResourceDirectory(const char* parent, const char* subfolder);

// Makes sure parent and parent/subfolder exist in the right shape, creating
// or repairing what is needed. kFolderReady when ready; callers test only for
// that and for kFolderThroughLink. ready, when given, receives parent/subfolder
// held open: the very folder made or checked (not held where it is no folder).
int verifyResourceDirectory(const char* parent, const char* subfolder, HeldFolder* ready = nullptr);
