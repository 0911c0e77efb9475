#pragma once
// The folders a Mac has from the start and other systems may lack: the
// resource parent lies in "/Library/Application Support".
#include <QString>

// Makes each missing folder above folder (not folder itself) as a Mac has
// it: owned by the system administrator, mode 0755. A process that is not
// root makes them with administrator rights, asking for them when none are
// held. True when every folder above folder exists.
bool makeMissingStandardFolders(const QString& folder);
