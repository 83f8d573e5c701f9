#include "store/hooksocket/FrameReader.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <charconv>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(const char* begin, const char* end)
{
    const char* at = begin;
    const auto digits = [&] {
        const char* from = at;
        while (at < end && isDigit(*at))
            ++at;
        return at > from;
    };
    if (at < end && *at == '-')
        ++at;
    if (at < end && *at == '0')
        ++at;
    else if (!digits())
        return false;
    if (at < end && *at == '.' && (++at, !digits()))
        return false;
    if (at < end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at < end && (*at == '+' || *at == '-'))
            ++at;
        if (!digits())
            return false;
    }
    return at == end;
}

bool isBeyondDouble(const char* begin, const char* end)
{
    double ignored = 0;
    const std::from_chars_result read = std::from_chars(begin, end, ignored);
    return read.ec == std::errc::result_out_of_range && read.ptr == end;
}

// The JSON parser refuses a number that overflows (or underflows to zero) a double, and with it the whole
// message. Claude Code passes tool input through unchanged, so such a number is kept as the string of its
// own characters instead. One pass; only numbers outside strings are looked at. Empty when nothing changed.
QByteArray quoteNumbersBeyondDouble(const QByteArray& text)
{
    QByteArray quoted;
    const char* const data = text.constData();
    const qsizetype size = text.size();
    qsizetype copied = 0;
    bool inString = false;
    for (qsizetype at = 0; at < size;) {
        const char c = data[at];
        if (inString) {
            if (c == '\\') {
                at += 2; // the escaped character, which may be a quote
            } else {
                inString = c != '"';
                ++at;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            ++at;
            continue;
        }
        if (c != '-' && !isDigit(c)) {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < size
            && (isDigit(data[end]) || data[end] == '-' || data[end] == '+' || data[end] == '.'
                || data[end] == 'e' || data[end] == 'E'))
            ++end;
        if (isJsonNumber(data + at, data + end) && isBeyondDouble(data + at, data + end)) {
            quoted.append(data + copied, at - copied).append('"').append(data + at, end - at).append('"');
            copied = end;
        }
        at = end;
    }
    if (copied == 0)
        return {};
    return quoted.append(data + copied, size - copied);
}

} // namespace

bool FrameReader::feed(QByteArrayView chunk)
{
    if (const qsizetype growth = growthFor(chunk.size()))
        m_buffer.reserve(m_buffer.capacity() + growth);
    m_buffer.append(chunk);
    return chunk.contains('\n') || m_buffer.size() > maxBytes;
}

qsizetype FrameReader::growthFor(qsizetype bytes) const
{
    const qsizetype capacity = m_buffer.capacity();
    const qsizetype needed = m_buffer.size() + bytes;
    if (needed <= capacity)
        return 0;
    // Reading stops once the buffer is past the cap, so it never holds more than the cap and one chunk; a
    // message within the cap never takes more than the cap, however its reads were split.
    const qsizetype most = needed <= maxBytes ? maxBytes : maxBytes + chunkSize;
    const qsizetype grown = std::max(needed, std::min(2 * capacity, most));
    return grown - capacity;
}

std::optional<QJsonObject> FrameReader::parse(const QByteArray& buffer)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(buffer, &error);
    if (error.error == QJsonParseError::IllegalNumber) {
        const QByteArray quoted = quoteNumbersBeyondDouble(buffer);
        if (!quoted.isEmpty())
            document = QJsonDocument::fromJson(quoted, &error);
    }
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
