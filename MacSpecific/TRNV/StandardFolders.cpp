#include "MacSpecific/TRNV/StandardFolders.h"

#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/PrivilegeDialogs.h"

#include <QByteArray>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

namespace {

bool makeFolder(const QByteArray& path)
{
    if (mkdir(path.constData(), 0755) == 0)
        return chmod(path.constData(), 0755) == 0; // whatever the umask
    if (errno != EACCES && errno != EPERM)
        return false;
    if (!gMacAuthorizationRef && establishPrivsForSetup() != 0)
        return false;
    const char* args[] = {"-m", "755", path.constData(), nullptr};
    if (runCommandWithAuthority(gMacAuthorizationRef, "/bin/mkdir", args))
        return true;
    log_msg("makeMissingStandardFolders: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", args[0], args[1], args[2]);
    return false;
}

} // namespace

bool makeMissingStandardFolders(const QString& folder)
{
    const QStringList names = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (int i = 0; i + 1 < names.size(); ++i) {
        path += QLatin1Char('/') + names.at(i);
        const QByteArray bytes = path.toUtf8();
        struct stat st;
        if (stat(bytes.constData(), &st) == 0)
            continue;
        if (errno != ENOENT || !makeFolder(bytes))
            return false;
    }
    return true;
}
