/*
 * Parses a timestamp strictly from left to right and converts it to UTC. The helpers share the
 * cursor `at` and move it only past what matched, so the checks in parse must run in the order of
 * the text. Digit counts are checked while reading, the ranges of date and time only at the end.
 */
#include "store/Timestamp.h"

namespace Timestamp {

namespace {

// Reads `count` ASCII digits at `at`, moving past them; -1 when any of them is not a digit.
int digits(QStringView text, qsizetype& at, qsizetype count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t c = text.at(at + i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    at += count;
    return value;
}

// A mismatch leaves `at` in place, which lets parse try "Z" first and then look for a sign at the
// same position.
bool separator(QStringView text, qsizetype& at, char16_t expected)
{
    if (at >= text.size() || text.at(at).unicode() != expected)
        return false;
    ++at;
    return true;
}

constexpr qsizetype maxFractionDigits = 9;

} // namespace

std::optional<QDateTime> parse(QStringView text)
{
    qsizetype at = 0;
    const int year = digits(text, at, 4);
    if (year < 0 || !separator(text, at, u'-'))
        return std::nullopt;
    const int month = digits(text, at, 2);
    if (month < 0 || !separator(text, at, u'-'))
        return std::nullopt;
    const int day = digits(text, at, 2);
    if (day < 0 || !separator(text, at, u'T'))
        return std::nullopt;
    const int hour = digits(text, at, 2);
    if (hour < 0 || !separator(text, at, u':'))
        return std::nullopt;
    const int minute = digits(text, at, 2);
    if (minute < 0 || !separator(text, at, u':'))
        return std::nullopt;
    const int second = digits(text, at, 2);
    if (second < 0 || !separator(text, at, u'.'))
        return std::nullopt;

    int millisecond = 0;
    qsizetype fraction = 0;
    while (at < text.size() && text.at(at).unicode() >= u'0' && text.at(at).unicode() <= u'9') {
        // Digits after the third are counted but not used, so ".123987" gives 123 without
        // rounding.
        if (fraction < 3)
            millisecond = millisecond * 10 + (text.at(at).unicode() - u'0');
        ++fraction;
        ++at;
    }
    if (fraction == 0 || fraction > maxFractionDigits)
        return std::nullopt;
    // Scales a short fraction to milliseconds: ".5" goes from 5 over 50 to 500.
    for (qsizetype i = fraction; i < 3; ++i)
        millisecond *= 10;

    int offsetSeconds = 0;
    if (separator(text, at, u'Z')) {
        // UTC
    } else if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-')) {
        const int sign = text.at(at) == u'+' ? 1 : -1;
        ++at;
        const int zoneHours = digits(text, at, 2);
        if (zoneHours < 0 || zoneHours > 23 || !separator(text, at, u':'))
            return std::nullopt;
        const int zoneMinutes = digits(text, at, 2);
        if (zoneMinutes < 0 || zoneMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (zoneHours * 3600 + zoneMinutes * 60);
    } else {
        return std::nullopt;
    }
    // Text after the zone makes the whole timestamp invalid.
    if (at != text.size())
        return std::nullopt;

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millisecond);
    // Refuses fields with the right digit count but no such value, such as month 13, February 30
    // or second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The offset is subtracted because it says how far local time is ahead: 14:34 at +02:00 has
    // 7200 seconds and becomes 12:34, crossing midnight where needed.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace Timestamp
