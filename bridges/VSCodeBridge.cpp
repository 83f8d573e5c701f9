/*
 * Compares chat titles with the names on tabs, which may be cut, and shortens long texts the way
 * the chat does.
 */
#include "bridges/VSCodeBridge.h"

using namespace Qt::StringLiterals;

bool VSCodeBridge::matchesTitle(const QString& tab, const QString& title)
{
    // simplified() splits at runs of Unicode white space (line breaks included), drops the empty pieces and
    // joins the rest with single spaces.
    const QString name = tab.simplified();
    const QString wanted = title.simplified();
    if (name == wanted)
        return true;
    if (!name.endsWith(u'…') && !name.endsWith("..."_L1))
        return false;

    // "Fix log…" leaves the stem "Fix log", which begins "Fix login bug". A name of dots alone
    // leaves nothing and is refused, since an empty stem would begin every title.
    const auto isDot = [](QChar c) { return c == u'…' || c == u'.'; };
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isDot(name.at(begin)))
        ++begin;
    while (end > begin && isDot(name.at(end - 1)))
        --end;
    const QString stem = name.sliced(begin, end - begin).trimmed();
    return !stem.isEmpty() && wanted.startsWith(stem);
}

QString VSCodeBridge::shortenedLikeVSCode(const QString& text)
{
    if (text.size() <= 300)
        return text;
    QStringView head = QStringView(text).first(200);
    // Half a pair at the cut is dropped, leaving 199 units.
    if (head.back().isHighSurrogate())
        head.chop(1);
    QStringView tail = QStringView(text).last(100);
    if (tail.front().isLowSurrogate())
        tail = tail.sliced(1);
    return head % u'…' % tail;
}
