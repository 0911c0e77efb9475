/*
 * Shows a report read-only, and keeps the box hidden while the report is empty.
 */
#include "MacSpecific/TRNV/ReportBox.h"

ReportBox::ReportBox(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    hide();
}

void ReportBox::setReport(const QString& report)
{
    setPlainText(report);
    setVisible(!report.isEmpty());
}
