#include "MacSpecific/TRNV/StandardFolders.h"

#include "ZKComputeControl/PrivilegedSteps.h"

#include <QByteArray>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool makeFolder(const QByteArray& path)
{
    // Only root makes them itself. Any other user makes them with rights,
    // also where that user could write "/": folders made by the user would
    // stay the user's, and every user's installs would then pass through
    // one user's folders.
    if (geteuid() == 0) {
        if (mkdir(path.constData(), 0755) != 0)
            return false;
        return chmod(path.constData(), 0755) == 0; // whatever the umask
    }
    return havePrivileges()
        && runPrivilegedStep(StepReport::LogOnly, "/bin/mkdir", {"-m", "755", path.constData()},
                             "makeMissingStandardFolders: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", "-m", "755",
                             path.constData());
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
