#pragma once
// Which file a name led to when it was looked at: its volume and its number
// there. The scan records it for each data file, so that the install moves or
// copies that very file, not whatever stands under its name by then.
#include <QList>
#include <QString>
#include <QtGlobal>

struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

struct stat;

// The identity of the file info describes.
FileIdentity identityOf(const struct stat& info);

// The identity of the entry under path itself (a link is not followed); a
// default (zero) identity when it cannot be examined.
FileIdentity identityOf(const QString& path);

// The identity of each data file of sResultList, in the same order; the scan
// that fills sResultList fills this list too.
extern QList<FileIdentity> sResultIdentities;
