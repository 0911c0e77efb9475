#pragma once
// copyfile(3) of macOS for the one use this system has: the data of one
// regular file copied over another, nothing else (no mode, owner, extended
// attributes or access lists).
#include <cstdint>

namespace maclinux {

typedef struct CopyFileState* copyfile_state_t;
typedef uint32_t copyfile_flags_t;

enum : copyfile_flags_t {
    COPYFILE_DATA = 1u << 3,
};

copyfile_state_t copyfile_state_alloc();
int copyfile_state_free(copyfile_state_t state);

// Copies the data of from into to: an existing to is truncated and keeps its
// mode and owner; a missing one is made with from's permission bits (less the
// umask). 0 on success, -1 with errno set on failure; any flag but
// COPYFILE_DATA gives -1 with ENOTSUP.
int copyfile(const char* from, const char* to, copyfile_state_t state, copyfile_flags_t flags);

} // namespace maclinux
