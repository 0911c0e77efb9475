#pragma once
// Helpers shared by the tests of the setup utilities: what a call writes to
// standard error, what it writes to the process log, files read and written
// whole. Their fixed system paths are reached through PrivateRoot.h.
#include "MacXUtils/Logging.h"
#include "tests/support/StderrCapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

namespace meridontest {

// A file's whole content, or "<missing>".
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The process log, opened once at a file of the test's own. take() gives the
// messages logged since the previous take(), without their time stamps.
class LogTail
{
public:
    void open(const QString& path)
    {
        OpenMacLog(QFile::encodeName(path).constData());
        // Kept open, so that the log stays readable when a case covers its folder.
        m_file.setFileName(path);
        m_file.open(QIODevice::ReadOnly);
    }

    QStringList take()
    {
        const QString text = QString::fromUtf8(m_file.readAll());
        // Each entry starts "[banner pid]Www Mmm dd hh:mm:ss yyyy: " at the start of a line.
        static const QRegularExpression start(
            QStringLiteral("^\\[[^\\]\\n]*\\][A-Z][a-z]{2} [A-Z][a-z]{2} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}: "),
            QRegularExpression::MultilineOption);
        QStringList messages;
        auto it = start.globalMatch(text);
        int from = -1;
        while (it.hasNext()) {
            const auto m = it.next();
            if (from >= 0)
                messages.last() = text.mid(from, m.capturedStart() - from);
            messages << QString();
            from = m.capturedEnd();
        }
        if (from >= 0)
            messages.last() = text.mid(from);
        return messages;
    }

private:
    QFile m_file;
};

} // namespace meridontest

