#pragma once
// The folders a Mac has from the start and other systems may lack: the
// resource parent lies in "/Library/Application Support".
#include <QString>

// Makes each missing folder above folder (not folder itself) as a Mac has
// it: owned by the system administrator, mode 0755. A folder that cannot be
// made without administrator rights is made with them, asking for them when
// none are held. True when every folder above folder exists.
bool makeMissingStandardFolders(const QString& folder);
