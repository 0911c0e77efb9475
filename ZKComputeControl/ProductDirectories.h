#pragma once
// Folders of an installation. For all users (gSystemScope) a folder belongs
// to the group admin with mode 0775; otherwise folders are made 0755 and left
// alone. Each operation tries the plain system call first and, for all users,
// repeats a failed step with a system tool under administrator rights.
// Every operation returns 0 when done, otherwise the number of the failed step.

// Gives an existing folder the group admin and group write permission.
// 1 no status, 2 not a folder, 3 privileged chgrp failed, 4 chown failed
// or privileges refused, 5 privileged chmod failed, 6 chmod failed.
int fixupDirectory(const char* path);

// Makes one folder. Made without rights: the result of fixupDirectory.
// Otherwise 1 privileged mkdir failed, 2 privileged chown failed,
// 3 mkdir failed for one user, 4 privileges refused.
int createProductDirectory(const char* path);

// Makes parent and parent/subfolder. Parent made without rights: the result
// of createProductDirectory on the sub-folder. Otherwise 1 privileged mkdir of
// the parent failed, 2 its chgrp, 3 mkdir of the sub-folder, 4 its chown or
// privileges refused, 5 mkdir of the parent failed for one user. 1 also when
// parent/subfolder is longer than 4095 bytes.
int createResourceDirectory(const char* parent, const char* subfolder);

// Makes sure parent and parent/subfolder exist in the right shape, creating
// or repairing what is needed. 0 when ready; callers test only for zero.
int verifyResourceDirectory(const char* parent, const char* subfolder);
