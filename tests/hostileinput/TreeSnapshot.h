#pragma once
// Every entry under a folder, with what it holds, read through file
// descriptors so that paths longer than the system's limit are read too.
#include <QByteArray>
#include <QMap>

// Relative path (raw bytes) -> "dir", "file:<content>" or "link:<target>".
using TreeSnapshot = QMap<QByteArray, QByteArray>;

TreeSnapshot snapshotTree(const QByteArray& root);

// Creates the folders of path one at a time below an existing base, so that
// the whole path may be longer than PATH_MAX. False on any failure.
bool makeDeepFolders(const QByteArray& base, const QList<QByteArray>& components);
// Writes content to base/components.../name, walking down as makeDeepFolders does.
bool writeDeepFile(const QByteArray& base, const QList<QByteArray>& components, const QByteArray& name,
                   const QByteArray& content);
// Removes root and everything below it, however deep. False on any failure.
bool removeTree(const QByteArray& root);
