#pragma once
// Closing a file that the setup utilities wrote through stdio. What is
// written waits in stdio's buffer, so a write that fails may show only at a
// later write, at the flush or at the close: a full volume lets mkstemp,
// fopen and fprintf succeed and refuses the data at the close. A writer that
// does not look puts an empty or cut file in place of a whole one.
#include <cstdio>

// Flushes and closes out: 0 when everything written into it reached the
// file, otherwise the error of what failed (EIO when an earlier write failed
// and left nothing for the flush to fail on). With sync, the data also
// reaches the disk before the close (fsync), for a file about to be renamed
// over another.
int closeWrittenFile(FILE* out, bool sync = false);
