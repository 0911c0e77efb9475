#include "MacSpecific/TRNV/MoveOrCopy.h"

#include "MacOnLinux/Volumes.h"

#include <QFile>
#include <QHash>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The destination and the data file lie on one volume. A volume that cannot
// be examined counts as another one, so that the free space is checked.
bool onSameVolume(const QString& folder, const QString& dataFile)
{
    maclinux::VolumeStat destination;
    maclinux::VolumeStat data;
    if (maclinux::statVolume(folder.toUtf8().constData(), &destination) != 0)
        return false;
    if (maclinux::statVolume(dataFile.toUtf8().constData(), &data) != 0)
        return false;
    return std::strncmp(destination.f_mntfromname, data.f_mntfromname, maclinux::kMountedFromNameSize) == 0;
}

// What a folder allows the effective user to remove from it.
enum class Removal { None, Any, OwnOnly };

Removal removalFrom(const QByteArray& folder)
{
    // A read-only mount refuses even root, whatever the folder's mode says.
    struct statvfs fs;
    if (statvfs(folder.constData(), &fs) != 0 || (fs.f_flag & ST_RDONLY))
        return Removal::None;
    if (faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return Removal::None;
    struct stat st;
    if (stat(folder.constData(), &st) != 0)
        return Removal::None;
    const uid_t user = geteuid();
    if ((st.st_mode & S_ISVTX) && user != 0 && user != st.st_uid)
        return Removal::OwnOnly;
    return Removal::Any;
}

} // namespace

bool moveDataFiles(const QString& measured, const QList<QFileInfo>& dataFiles)
{
    if (dataFiles.isEmpty() || !onSameVolume(measured, dataFiles.first().absoluteFilePath()))
        return false;
    return sourceGivesUpFiles(dataFiles);
}

bool sourceGivesUpFiles(const QList<QFileInfo>& dataFiles)
{
    // A database has many files in few folders: each folder is examined once.
    QHash<QString, Removal> folders;
    for (const QFileInfo& file : dataFiles) {
        const QString folder = file.absolutePath();
        auto known = folders.find(folder);
        if (known == folders.end())
            known = folders.insert(folder, removalFrom(QFile::encodeName(folder)));
        if (*known == Removal::None)
            return false;
        if (*known == Removal::OwnOnly) {
            struct stat st;
            if (lstat(QFile::encodeName(file.absoluteFilePath()).constData(), &st) != 0 || st.st_uid != geteuid())
                return false;
        }
    }
    return true;
}
