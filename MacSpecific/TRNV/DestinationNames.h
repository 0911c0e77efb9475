#pragma once
// How a destination folder compares file names, and which data files would
// land on one file there. The copy thread puts every data file straight into
// the destination under its own name, so two files that the folder takes for
// one name would replace each other; in move mode the first would be lost.
#include <QFileInfo>
#include <QList>
#include <QString>

struct NameRules {
    bool ignoresCase = true;          // "Data.mrentry" and "data.mrentry" are one name
    bool ignoresUnicodeForm = true;   // composed and decomposed "é" are one name
};

// Asks the folder itself: makes a probe file in it, looks it up under
// another letter case and another Unicode form, and removes it. A folder
// that cannot be probed (missing, not writable) is taken to ignore both,
// the cautious reading.
NameRules nameRulesOf(const QString& folder);

// A text naming each group of files whose names are one name under rules
// (exact names always are), or an empty text when there is none. About a
// second for a million files, with memory for one hash per file.
QString nameClashes(const QList<QFileInfo>& files, NameRules rules);
