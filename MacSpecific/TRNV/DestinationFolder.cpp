#include "MacSpecific/TRNV/DestinationFolder.h"

#include "MacSpecific/TRNV/Edition.h"
#include "MacSpecific/TRNV/StandardFolders.h"
#include "ZKComputeControl/HeldFolder.h"
#include "ZKComputeControl/PrivilegedSteps.h"
#include "ZKComputeControl/ProductDirectories.h"
#include "ZKComputeControl/SetupMessages.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <QByteArray>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where every edition keeps its database folders, shared by all users.
const QString kResourceParent = QStringLiteral("/Library/Application Support/Quorvane");

const char kNotWritableText[] = " was not able to write the database to the selected location.";

// Pins the folder now under destination, or gives the failure.
void pinPrepared(DestinationPreparation& prepared, const QString& destination, const char* failure)
{
    prepared.folder = PinnedFolder(destination);
    if (!prepared.folder.isPinned())
        prepared.failure = failure;
}

// Inside the resource parent (or the parent itself), compared without regard
// to case; a sibling whose name only begins with the parent's name is not.
bool isUnderResourceParent(const QString& path)
{
    if (!path.startsWith(kResourceParent, Qt::CaseInsensitive))
        return false;
    return path.size() == kResourceParent.size() || path.at(kResourceParent.size()) == QLatin1Char('/');
}

// Preparation of a destination under the resource parent; 0 when ready, with
// the destination held in ready: the very folder made or checked last.
int prepareUnderResourceParent(const QString& destination, HeldFolder& ready)
{
    // A link on the way that someone other than root may change is refused
    // before anything is made or changed (the steps refuse it again, should
    // one be put there meanwhile).
    if (HeldFolder::walk(destination.toUtf8().toStdString()).throughLink())
        return kFolderThroughLink;
    // The destination's own spelling of the parent: on a file system that
    // tells letter cases apart it names the folder the user means.
    const QString parent = destination.left(kResourceParent.size());
    // "/Library" and "/Library/Application Support", which a Mac has and
    // other systems may not.
    if (!makeMissingStandardFolders(parent))
        return 1;
    QString rest = destination.mid(kResourceParent.size() + 1);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    QString first = rest.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
    if (first.isEmpty())
        first = QString::fromUtf8(kEdition.folderName);

    // The parent and the destination's folder in it: the edition's folder by
    // default, or a numbered sibling the destination page proposed.
    int status = verifyResourceDirectory(parent.toUtf8().constData(), first.toUtf8().constData(), &ready);
    if (status != 0)
        return status;

    // A deeper destination: its own folder in the folder it was chosen in.
    const int cut = rest.lastIndexOf(QLatin1Char('/'));
    if (cut > 0) {
        const QString inner = parent + QLatin1Char('/') + rest.left(cut);
        status = verifyResourceDirectory(inner.toUtf8().constData(), rest.mid(cut + 1).toUtf8().constData(), &ready);
    } else if (rest.isEmpty()) {
        // The parent itself.
        ready = HeldFolder::walk(parent.toUtf8().toStdString());
    }
    return status;
}

// A folder made with administrator rights is given to the user (and the
// administrators' group, where there is one) before the copy, whose tools
// run with the user's rights; false when the tool could not run.
bool giveFolderToUser(const PinnedFolder& folder)
{
    const QByteArray path = folder.pathForTool();
    const std::string owner = ownerArgument(getuid(), gAdminGid);
    return runPrivilegedStep(StepReport::LogOnly, "/usr/sbin/chown", {owner.c_str(), path.constData()},
                             "doCopy: runCommandWithAuthority(/usr/sbin/chown %s %s) failed\n", owner.c_str(),
                             path.constData());
}

// A ready folder that is still not the user's to write (another user's
// install in it) would refuse the move or copy, which run with the user's
// rights: it is handed to the user with rights, as a folder made with them
// is. False when the rights were refused or the tool could not run.
bool writableByUser(const PinnedFolder& folder)
{
    if (faccessat(folder.descriptor(), ".", W_OK, 0) == 0)
        return true;
    return havePrivileges() && giveFolderToUser(folder);
}

} // namespace

const char kNoAccessText[] = " was not able to access the selected location.";
const char kDestinationIsLinkText[] = " will not install the database through a link: choose the folder it leads to.";

DestinationPreparation prepareDestination(const QString& destination)
{
    DestinationPreparation prepared;
    if (isUnderResourceParent(destination)) {
        prepared.privileged = true;
        HeldFolder ready;
        const int status = prepareUnderResourceParent(destination, ready);
        if (status != 0) {
            prepared.failure = status == kFolderThroughLink ? kDestinationIsLinkText : kNoAccessText;
            return prepared;
        }
        prepared.folder = PinnedFolder(destination, ready);
        if (!prepared.folder.isPinned())
            prepared.failure = ready.throughLink() ? kDestinationIsLinkText : kNoAccessText;
        else if (!writableByUser(prepared.folder))
            prepared.failure = kNoAccessText;
        return prepared;
    }

    const QByteArray path = destination.toUtf8();
    if (mkdir(path.constData(), 0755) == 0) {
        pinPrepared(prepared, destination, kNotWritableText);
        // The database is every user's, whatever the umask.
        if (prepared.folder.isPinned() && fchmod(prepared.folder.descriptor(), 0755) != 0)
            prepared.failure = kNotWritableText;
        return prepared;
    }
    if (!havePrivileges()) {
        prepared.failure = kNotWritableText;
        return prepared;
    }
    if (!runPrivilegedStep(StepReport::LogOnly, "/bin/mkdir", {"-m", "755", path.constData()},
                           "doCopy: runCommandWithAuthority(/bin/mkdir %s %s %s) failed\n", "-m", "755", path.constData())) {
        prepared.failure = kNotWritableText;
        return prepared;
    }
    prepared.privileged = true;
    // Pinned before it is given away: the user gets the folder just made,
    // whatever its name leads to by the time the tool runs.
    pinPrepared(prepared, destination, kNotWritableText);
    if (!prepared.failure && !giveFolderToUser(prepared.folder))
        prepared.failure = kNotWritableText;
    return prepared;
}

PinnedFolder pinWritableDestination(const QString& destination, bool& throughLink)
{
    throughLink = false;
    if (!isUnderResourceParent(destination))
        return PinnedFolder(destination);
    const HeldFolder held = HeldFolder::walk(destination.toUtf8().toStdString());
    throughLink = held.throughLink();
    return PinnedFolder(destination, held);
}

void makeGroupWritable(const PinnedFolder& destination)
{
    QByteArray path = destination.path().toUtf8();
    if (path.size() > 4095)
        path.truncate(4095);
    const char format[] = "fixupPrivileges: Unable to revert permission on directory %s\n";
    if (!destination.isPinned())
        reportStderr(format, path.constData());
    else
        runPrivilegedStep(StepReport::StderrOnly, "/bin/chmod", {"0775", destination.pathForTool().constData()}, format,
                          path.constData());
}
