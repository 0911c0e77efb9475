#pragma once
// A report too long for a page's text (a list of files, a tool's long output)
// is shown in a read-only box in which it scrolls, under a heading the page
// shows itself: the window keeps its size on a 1024 x 768 screen, and what
// lies below the box stays in view.
#include <QPlainTextEdit>

class ReportBox : public QPlainTextEdit
{
public:
    // Hidden until it has a report.
    explicit ReportBox(QWidget* parent = nullptr);

    // Shows report, as plain text, from its first line; an empty report hides the box.
    void setReport(const QString& report);
};
