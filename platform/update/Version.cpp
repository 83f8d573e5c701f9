/*
 * Turns dotted text into a list of numbers and orders versions by those numbers, so "1.10" comes
 * after "1.9". The original text is kept for display and plays no part in comparisons.
 */
#include "platform/update/Version.h"

#include <QStringList>

std::optional<Version> Version::parse(const QString& text)
{
    if (text.isEmpty() || text.size() > 64)
        return std::nullopt;
    Version version;
    version.m_text = text;
    // Splitting keeps empty parts, so "1..2" and "1." are refused. Nine digits give at most
    // 999999999, which fits a quint32, so toUInt cannot overflow.
    for (const QString& part : text.split(u'.')) {
        // Digits only: no sign, no space, no suffix such as "-beta".
        if (part.isEmpty() || part.size() > 9
            || !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        version.m_parts.append(part.toUInt());
    }
    return version;
}

std::strong_ordering operator<=>(const Version& a, const Version& b)
{
    const qsizetype count = std::max(a.m_parts.size(), b.m_parts.size());
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 left = a.m_parts.value(i, 0);
        const quint32 right = b.m_parts.value(i, 0);
        if (left != right)
            return left <=> right;
    }
    return std::strong_ordering::equal;
}
