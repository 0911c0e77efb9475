#pragma once
// Names, paths and tools' messages made ready for a label of the wizard, so
// that whatever the user or a tool chose as a name keeps the window within
// the screen. The labels that show them take plain text: a name is shown as
// it is, never read as markup.
#include <QString>

// The text with an invisible break opportunity (U+200B, zero width space)
// between the characters of every run too long to fit a line that has no
// place to wrap, such as a 150-character folder name, so a word-wrapping
// label wraps it instead of growing as wide as the run.
QString wrappable(const QString& text);

// A path of more than maxLength characters keeps its beginning and its end,
// with "…" in place of the middle; shorter ones are returned unchanged.
QString elidedPath(const QString& path, int maxLength = 240);

// Whether a message fits a page's subtitle; a longer one would make the
// window taller than the screen and belongs in a scrolling box.
bool fitsSubtitle(const QString& message);
