#pragma once
// File names as the installer meets them and as Qt carries them. Qt holds a
// file name as text and turns it back into bytes as UTF-8: a name whose bytes
// are not UTF-8 comes back as another name, which may be another file's (a
// look-alike's, with U+FFFD in place of the odd bytes).
#include <QByteArray>
#include <QString>

// A path for the user to read: valid UTF-8 as it is, any other byte as
// "\xHH", so that a name not in UTF-8 is told apart from its look-alikes.
QString readablePath(const QByteArray& path);
// Whether a name or path passes through a Qt file name unchanged.
bool carriedByQt(const char* name);
