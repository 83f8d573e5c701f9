#include "store/text/Graphemes.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <optional>

namespace {

// Plain ASCII is one cluster per unit, except that CR LF is a single cluster.
std::optional<qsizetype> asciiCount(QStringView text)
{
    qsizetype count = 0;
    char16_t previous = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit >= 0x80)
            return std::nullopt;
        if (!(unit == u'\n' && previous == u'\r'))
            ++count;
        previous = unit;
    }
    return count;
}

// Boundaries strictly inside `text`. A grapheme boundary depends only on what precedes it and on the code
// point right after it, so the boundaries found inside a prefix are boundaries of the whole text as well.
qsizetype innerBoundaries(QStringView text, qsizetype stopAfter)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (count <= stopAfter) {
        const qsizetype at = finder.toNextBoundary();
        if (at == -1 || at >= text.size())
            break;
        ++count;
    }
    return count;
}

} // namespace

qsizetype graphemeCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    if (const auto ascii = asciiCount(text))
        return *ascii;
    return innerBoundaries(text, text.size()) + 1;
}

bool hasMoreGraphemesThan(QStringView text, qsizetype limit)
{
    if (limit < 0)
        return true;
    // A cluster is at least one unit long.
    if (text.size() <= limit)
        return false;
    // Widen a prefix until the clusters that begin inside it are enough, or it is the whole text. Boundaries
    // inside a prefix are exact, so these are clusters of the whole text (the last may run on past the
    // prefix).
    qsizetype length = std::max<qsizetype>(2 * (limit + 1), 64);
    while (true) {
        qsizetype end = std::min(length, text.size());
        // A prefix never ends between the halves of a surrogate pair: the lone high half would read as a
        // cluster of its own and count one too many.
        if (end < text.size() && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate())
            ++end;
        const QStringView prefix = text.first(end);
        const auto ascii = asciiCount(prefix);
        const qsizetype clusters = ascii ? *ascii : innerBoundaries(prefix, limit) + 1;
        if (clusters > limit)
            return true;
        if (prefix.size() == text.size())
            return false;
        length *= 2;
    }
}
