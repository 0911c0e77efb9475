/*
 * Holds an open descriptor on a folder, so that work keeps reaching the same folder even if its
 * name is later reused. The descriptor is opened either from a path, refusing a link in the last
 * place, or by reopening a HeldFolder's descriptor. Each object owns its descriptor: moves hand it
 * over, duplicate() opens another, and the destructor closes it. stillNamed() compares the held
 * folder with what the path names now, and currentName() asks the system for the folder's present
 * path for messages.
 */
#include "MacSpecific/TRNV/PinnedFolder.h"

#include "ZKComputeControl/HeldFolder.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// When nothing is opened, openError says why: EINVAL for an unusable path, otherwise open's errno.
PinnedFolder::PinnedFolder(const QString& path)
    : name(path)
    , lookup(QFile::encodeName(path))
{
    // "link/" and "link/." name what the link leads to, O_NOFOLLOW or not.
    while (lookup.size() > 1 && lookup.endsWith('/'))
        lookup.chop(1);
    // For example, "/data/DB//" trims to "/data/DB" with last part "DB". "/" stays as it is, with
    // an empty last part, and is opened.
    const QByteArray last = lookup.mid(lookup.lastIndexOf('/') + 1);
    if (lookup.isEmpty() || last == "." || last == "..") {
        openError = EINVAL;
        return;
    }
    // O_NOFOLLOW: a link in the last place is refused, not resolved, since
    // whoever owns it could turn it elsewhere at any time.
    do
        fd = open(lookup.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        openError = errno;
}

PinnedFolder::PinnedFolder(const QString& path, const HeldFolder& held)
    : name(path)
    , lookup(QFile::encodeName(path))
{
    while (lookup.size() > 1 && lookup.endsWith('/'))
        lookup.chop(1);
    if (!held.isHeld()) {
        // A held folder that reports no error still fails here with ENOENT, so openError is never
        // zero after this failure.
        openError = held.error() ? held.error() : ENOENT;
        return;
    }
    // "." of the held folder is that folder; reopened for reading, as the
    // tools and the copy need it.
    do
        fd = openat(held.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        openError = errno;
}

PinnedFolder::~PinnedFolder()
{
    if (fd >= 0)
        close(fd);
}

PinnedFolder::PinnedFolder(PinnedFolder&& other) noexcept
    : fd(other.fd)
    , openError(other.openError)
    , name(std::move(other.name))
    , lookup(std::move(other.lookup))
{
    // The source gives up the descriptor, so only one destructor closes it.
    other.fd = -1;
}

PinnedFolder& PinnedFolder::operator=(PinnedFolder&& other) noexcept
{
    // Without this check, a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd >= 0)
            close(fd);
        fd = other.fd;
        openError = other.openError;
        name = std::move(other.name);
        lookup = std::move(other.lookup);
        other.fd = -1;
    }
    return *this;
}

PinnedFolder PinnedFolder::duplicate() const
{
    PinnedFolder copy;
    copy.name = name;
    copy.lookup = lookup;
    copy.openError = openError;
    if (fd >= 0) {
        // The duplicate keeps close-on-exec and gets the lowest free number. The copy keeps the
        // name even if duplication fails, so only openError shows the failure.
        copy.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy.fd < 0)
            copy.openError = errno;
    }
    return copy;
}

bool PinnedFolder::stillNamed() const
{
    struct stat held;
    struct stat named;
    // lstat, so a link now standing at the path does not count as the folder. Failing to examine
    // either side gives false.
    if (fd < 0 || fstat(fd, &held) != 0 || lstat(lookup.constData(), &named) != 0)
        return false;
    // The same device and inode means the same folder; a rename away or a replacement gives a
    // different pair.
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

QString PinnedFolder::pathForChild() const
{
    // /proc/self resolves for whichever process opens it.
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

QByteArray PinnedFolder::pathForTool() const
{
    // Naming this process's id lets another process reach this process's descriptor through the
    // path.
    return "/proc/" + QByteArray::number(getpid()) + "/fd/" + QByteArray::number(fd);
}

QString PinnedFolder::currentName() const
{
    if (fd < 0)
        return QString();
    char target[PATH_MAX];
    const ssize_t size = readlink(QFile::encodeName(pathForChild()).constData(), target, sizeof target);
    // readlink adds no terminator. A result that fills the buffer may be cut short, so it is
    // refused.
    if (size <= 0 || size == static_cast<ssize_t>(sizeof target))
        return QString();
    const QString now = QFile::decodeName(QByteArray(target, static_cast<int>(size)));
    // The system's mark of a folder that was removed, and names it cannot give.
    if (!now.startsWith(QLatin1Char('/')) || now.endsWith(QLatin1String(" (deleted)")))
        return QString();
    return now;
}

QString destinationReplacedText(const PinnedFolder& folder)
{
    QString text = QStringLiteral("The destination folder %1 was renamed or replaced during the install.").arg(folder.path());
    const QString now = folder.currentName();
    // The second sentence is added only when the folder still has a name and it differs. For
    // example, a rename from "/x/DB" to "/x/DB_old" adds "now /x/DB_old".
    if (!now.isEmpty() && now != folder.path())
        text += QStringLiteral("\nThe folder prepared for the install is now %1.").arg(now);
    return text;
}
