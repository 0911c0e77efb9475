#pragma once
// The destination folder held open for the whole install. Whoever may rename
// entries beside it (the owner of a home folder chosen as the destination)
// can put a link to any folder under its name between two tool runs, or
// during one; a descriptor keeps naming the folder it opened. Every tool run
// and every change of the folder goes through the descriptor, and the name
// is compared with it to see whether it still leads there.
//
//   PinnedFolder folder(destination);        // now: a folder, and not a link
//   process.setWorkingDirectory(folder.pathForChild());  // then "." as the target
//   runPrivileged("/bin/chmod", {"0775", folder.pathForTool().constData()});
//   if (!folder.stillNamed()) ...            // renamed, replaced, or a link now
#include <QByteArray>
#include <QString>

class HeldFolder;

class PinnedFolder
{
public:
    PinnedFolder() = default;
    // Opens the folder now under path. The name's last part must be the folder
    // itself, not a link to one, nor "." or ".." (trailing slashes aside,
    // which would have a link followed); isPinned() says whether it was.
    explicit PinnedFolder(const QString& path);
    // The very folder held (reached without a link someone other than root
    // could change), known by path from now on.
    PinnedFolder(const QString& path, const HeldFolder& held);
    ~PinnedFolder();
    PinnedFolder(PinnedFolder&& other) noexcept;
    PinnedFolder& operator=(PinnedFolder&& other) noexcept;
    PinnedFolder(const PinnedFolder&) = delete;
    PinnedFolder& operator=(const PinnedFolder&) = delete;

    // A second descriptor of the same folder, under the same name, for
    // another owner (the copy thread).
    PinnedFolder duplicate() const;

    bool isPinned() const { return fd >= 0; }
    // Why the folder could not be pinned (errno), 0 when it was.
    int error() const { return openError; }
    // The descriptor, for calls relative to the folder (fstatat, unlinkat).
    int descriptor() const { return fd; }
    // The name given at construction.
    QString path() const { return name; }
    // True while path() is this very folder: not renamed away, not replaced
    // by another folder or a link. False for a folder that was never pinned.
    bool stillNamed() const;

    // The folder as this process reaches it, and as a child started by it
    // reaches it between fork and exec: its working folder set to this path
    // stays there, whatever the descriptor's close-on-exec flag.
    QString pathForChild() const;
    // The folder for a tool run as root by another process (the privilege
    // helper) while this process holds it open.
    QByteArray pathForTool() const;
    // Where the folder is now, as the system names it; empty when it no longer
    // has a name (removed) or cannot be told.
    QString currentName() const;

private:
    int fd = -1;
    int openError = 0;
    QString name;
    // name as looked up: without trailing slashes.
    QByteArray lookup;
};

// The failure when the destination's name no longer leads to the folder the
// install filled: the name, and where that folder is now when it can be told.
QString destinationReplacedText(const PinnedFolder& folder);
