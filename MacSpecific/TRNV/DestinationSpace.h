#pragma once
// What the destination page measures and what it says about the space there.
// The page only shows the texts these functions give.
#include "ZKComputeControl/DfProcess.h"

#include <QString>
#include <QtGlobal>

// The folder whose volume decides between moving and copying and whose free
// space a copy needs: the deepest folder of the destination's path that
// exists, the destination itself included (it may be a volume of its own);
// the folders still missing will be made on that one's volume.
QString measuredFolder(const QString& destination);

// The subtitle that refuses a copy of size bytes to a volume whose query
// ended with outcome and, when measured, freeMiB MiB available (each counted
// as 1,000,000 bytes); an empty text when the database fits. A copy that
// would fill the volume exactly is refused.
QString spaceRefusal(CDfProcess::Outcome outcome, qint64 freeMiB, quint64 size);

// Runs the free-space query on folder and returns the subtitle that refuses
// a copy of size bytes there, or an empty text when the database fits.
QString freeSpaceRefusal(const QString& folder, quint64 size);
