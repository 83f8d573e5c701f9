#include "store/PromptLine.h"

#include "store/text/L10n.h"

using namespace Qt::StringLiterals;

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// The first non-empty line; a CR LF pair is one break like any other run of breaks.
QString firstLine(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !isLineBreak(text[end]))
            ++end;
        if (end > start)
            return text.mid(start, end - start).toString();
        start = end + 1;
    }
    return {};
}

// White space and line breaks of any kind, at both ends.
QString trimmed(QStringView text)
{
    const auto blank = [](QChar c) { return c.isSpace() || isLineBreak(c); };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from).toString();
}

QString afterLast(const QString& text, QLatin1StringView marker)
{
    const qsizetype at = text.lastIndexOf(marker);
    return at < 0 ? text : text.mid(at + marker.size());
}

} // namespace

PromptLine parsePrompt(const QString& prompt)
{
    PromptLine line;
    QString text = prompt;
    if (text.startsWith("<browser_instruction>"_L1)) {
        line.browser = true;
        text = trimmed(afterLast(afterLast(text, "</browser_instruction>"_L1), "</browser>"_L1));
        if (text.startsWith("@browser"_L1))
            text = trimmed(QStringView(text).mid(8));
    } else if (text.startsWith("[Browser disconnected"_L1)) {
        line.browser = false;
        text.clear();
    }
    const QString first = firstLine(text);
    if (first.startsWith("<agent-message"_L1) || first.startsWith("<cross-session-message"_L1)
        || first.startsWith("Another Claude session"_L1))
        line.task = L("Message from another session");
    else if (!first.isEmpty())
        line.task = first;
    return line;
}
