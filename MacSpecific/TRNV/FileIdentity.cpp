/*
 * Identifies a file by its device and inode number, either from a stat result or by examining a
 * path without following a link.
 */
#include "MacSpecific/TRNV/FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

QList<FileIdentity> sResultIdentities;

FileIdentity identityOf(const struct stat& info)
{
    return FileIdentity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
}

FileIdentity identityOf(const QString& path)
{
    struct stat info;
    // On failure the result is the zero identity, which equals that of any other failed lookup.
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return FileIdentity();
    return identityOf(info);
}
