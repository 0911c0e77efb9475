#include "MacSpecific/TRNV/DisplayText.h"

#include <QTextBoundaryFinder>

namespace {

// Runs up to this many characters without a break fit a line of the page's
// narrowest text area (about 300 pixels) and are left as they are.
const int kLongestRun = 24;
// A subtitle of more lines or characters than this would crowd the page.
const int kSubtitleLines = 4;
const int kSubtitleLength = 300;

const QChar kZeroWidthSpace(0x200B);

// The nearest character boundary at or before position, so that a cut never
// separates a letter from its accents or the halves of a surrogate pair.
int boundaryAtOrBefore(const QString& text, int position)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(position);
    if (graphemes.isAtBoundary())
        return position;
    const int previous = graphemes.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

} // namespace

QString wrappable(const QString& text)
{
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    QString result;
    result.reserve(text.size());
    int start = 0;
    while (start < text.size()) {
        lines.setPosition(start);
        int end = lines.toNextBoundary();
        if (end < 0 || end > text.size())
            end = text.size();
        if (end - start <= kLongestRun) {
            result += text.midRef(start, end - start);
        } else {
            graphemes.setPosition(start);
            int position = start;
            while (position < end) {
                int next = graphemes.toNextBoundary();
                if (next < 0 || next > end)
                    next = end;
                result += text.midRef(position, next - position);
                if (next < end)
                    result += kZeroWidthSpace;
                position = next;
            }
        }
        start = end;
    }
    return result;
}

QString elidedPath(const QString& path, int maxLength)
{
    if (path.size() <= maxLength)
        return path;
    const int half = (maxLength - 1) / 2;
    const int headEnd = boundaryAtOrBefore(path, half);
    const int tailStart = boundaryAtOrBefore(path, path.size() - half);
    return path.left(headEnd) + QChar(0x2026) + path.mid(tailStart);
}

bool fitsSubtitle(const QString& message)
{
    return message.size() <= kSubtitleLength && message.count(QLatin1Char('\n')) < kSubtitleLines;
}
