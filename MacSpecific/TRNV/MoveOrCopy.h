#pragma once
// The destination page's choice between moving and copying the data files.
// The page only records and shows what these functions decide.
#include <QFileInfo>
#include <QList>
#include <QString>

// The data files can be moved: every one of them lies on the mount of
// measured (the folder whose volume decides, see measuredFolder), so that
// rename() takes it there, and the move tool, which runs with this
// process's rights, can take every one of them out of its folder. Otherwise
// they are copied, which leaves the source as it is. A path whose mount
// cannot be told counts as on another one, so that the free space is checked.
bool moveDataFiles(const QString& measured, const QList<QFileInfo>& dataFiles);

// The process's effective user can remove every one of the files from its
// folder: each folder that holds one lies on a file system mounted
// read-write and can be written and searched by that user, neither a file
// nor its folder is marked immutable or append-only (which refuse even
// root), and in a shared folder (sticky bit) the user owns the file or the
// folder.
bool sourceGivesUpFiles(const QList<QFileInfo>& dataFiles);
