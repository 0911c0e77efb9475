/*
 * Reads, builds and removes folder trees through file descriptors: each step opens the next folder
 * relative to the one before, so no call is handed a path longer than the one it starts from. walk
 * records every entry under its relative path, reading regular files whole and link targets
 * without following them. openDeep goes down one component at a time and backs both
 * makeDeepFolders and writeDeepFile. removeBelow empties a folder depth first, and removeTree then
 * removes the root itself. A folder, entry or file that cannot be listed, statted or read becomes
 * a marker value in the snapshot instead of stopping the walk.
 */
#include "TreeSnapshot.h"

#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reading stops when read returns 0 at the end or -1 on an error; on an error the bytes read so
// far are kept.
QByteArray readAllFd(int fd)
{
    QByteArray data;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        data.append(chunk, static_cast<int>(n));
    return data;
}

void walk(int folder, const QByteArray& prefix, TreeSnapshot& tree)
{
    // fdopendir takes over the descriptor it is given, and closedir later closes it. A duplicate
    // is handed over so that the caller's descriptor stays open for fstatat and openat.
    const int listing = dup(folder);
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        tree.insert(prefix + "<unreadable>", "");
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // Entries of the root get bare names, and those below get joined names, e.g. "a" and then
        // "a/b".
        const QByteArray path = prefix.isEmpty() ? name : prefix + "/" + name;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW makes a link describe itself, so links are recorded but never walked
        // into.
        if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            tree.insert(path, "<unstatable>");
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlinkat(folder, entry->d_name, target, sizeof target);
            // readlinkat does not end the target with a NUL, so n bounds it. A failed read records
            // an empty target.
            tree.insert(path, "link:" + QByteArray(target, n < 0 ? 0 : static_cast<int>(n)));
        } else if (S_ISDIR(st.st_mode)) {
            tree.insert(path, "dir");
            // If the folder cannot be opened, it stays recorded as "dir" with nothing below it.
            const int sub = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                walk(sub, path, tree);
                close(sub);
            }
        } else if (S_ISREG(st.st_mode)) {
            const int fd = openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            tree.insert(path, "file:" + (fd >= 0 ? readAllFd(fd) : QByteArray("<unreadable>")));
            if (fd >= 0)
                close(fd);
        } else {
            tree.insert(path, "other");
        }
    }
    closedir(dir);
}

// Opens base/components..., creating the missing folders when create is set.
int openDeep(const QByteArray& base, const QList<QByteArray>& components, bool create)
{
    int fd = open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& component : components) {
        if (fd < 0)
            return -1;
        // EEXIST is accepted so that existing folders are reused. E.g. {"a","b"} makes and opens
        // base/a, then a/b, and returns b's descriptor.
        if (create && mkdirat(fd, component.constData(), 0755) != 0 && errno != EEXIST) {
            close(fd);
            return -1;
        }
        const int next = openat(fd, component.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Each level is closed once the next one is open, so at most two descriptors are held at a
        // time.
        close(fd);
        fd = next;
    }
    return fd;
}

bool removeBelow(int folder)
{
    const int listing = dup(folder);
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            const int sub = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // ok comes last in the expression so that an earlier failure never skips this removal;
            // the walk goes on and the failure is remembered.
            ok = sub >= 0 && removeBelow(sub) && ok;
            if (sub >= 0)
                close(sub);
            ok = unlinkat(folder, entry->d_name, AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = unlinkat(folder, entry->d_name, 0) == 0 && ok;
        }
    }
    closedir(dir);
    return ok;
}

} // namespace

bool removeTree(const QByteArray& root)
{
    // O_NOFOLLOW makes a root that is a link fail, rather than empty the folder the link points
    // at.
    const int fd = open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = removeBelow(fd);
    close(fd);
    // rmdir fails if removeBelow left anything behind.
    return ok && rmdir(root.constData()) == 0;
}

TreeSnapshot snapshotTree(const QByteArray& root)
{
    TreeSnapshot tree;
    const int fd = open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A root that cannot be opened gives this single marker entry, which no real walk
        // produces.
        tree.insert("<root missing>", "");
        return tree;
    }
    walk(fd, QByteArray(), tree);
    close(fd);
    return tree;
}

bool makeDeepFolders(const QByteArray& base, const QList<QByteArray>& components)
{
    const int fd = openDeep(base, components, true);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool writeDeepFile(const QByteArray& base, const QList<QByteArray>& components, const QByteArray& name,
                   const QByteArray& content)
{
    const int folder = openDeep(base, components, true);
    if (folder < 0)
        return false;
    const int fd = openat(folder, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    close(folder);
    if (fd < 0)
        return false;
    const bool ok = write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    return close(fd) == 0 && ok;
}
