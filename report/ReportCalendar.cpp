#include "report/ReportCalendar.h"

#include <cmath>

ReportCalendar::ReportCalendar(QTimeZone zone)
    : m_zone(std::move(zone))
{
}

ReportCalendar ReportCalendar::current()
{
    return ReportCalendar(QTimeZone::systemTimeZone());
}

QDateTime ReportCalendar::startOfDay(const QDateTime& moment) const
{
    return moment.toTimeZone(m_zone).date().startOfDay(m_zone);
}

std::optional<QDateTime> ReportCalendar::addingDays(const QDateTime& from, int days) const
{
    const QDateTime local = from.toTimeZone(m_zone);
    const QDate date = local.date().addDays(days);
    QDateTime result(date, local.time(), m_zone);
    if (!result.isValid()) {
        // A clock time the zone skips (clocks jumping forward over it, some zones at midnight) is the moment
        // that far past the jump, read with the offset from before it; else such a day would be missing.
        const QDateTime before(date.addDays(-1), local.time(), m_zone);
        if (before.isValid())
            result = QDateTime(date, local.time(), QTimeZone(before.offsetFromUtc())).toTimeZone(m_zone);
    }
    if (!result.isValid())
        return std::nullopt;
    return result;
}

void ReportCalendar::focus(double from, double to)
{
    m_from = from;
    m_to = to;
    m_changes.clear();
    const auto msecs = [](double t) { return qint64(std::floor(t)) * 1000; };
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(msecs(from), QTimeZone::utc());
    m_offsetBefore = m_zone.offsetFromUtc(start);
    const auto transitions
        = m_zone.transitions(start, QDateTime::fromMSecsSinceEpoch(msecs(to) + 1000, QTimeZone::utc()));
    for (const QTimeZone::OffsetData& change : transitions)
        m_changes.push_back({ double(change.atUtc.toMSecsSinceEpoch()) / 1000, change.offsetFromUtc });
}

int ReportCalendar::offsetAt(double t) const
{
    if (t < m_from || t > m_to)
        return m_zone.offsetFromUtc(
            QDateTime::fromMSecsSinceEpoch(qint64(std::floor(t * 1000)), QTimeZone::utc()));
    int offset = m_offsetBefore;
    for (const Change& change : m_changes) {
        if (change.at > t)
            break;
        offset = change.offset;
    }
    return offset;
}

std::optional<ReportCalendar::Hour> ReportCalendar::hourAt(double t) const
{
    if (!std::isfinite(t))
        return std::nullopt;
    const double local = t + offsetAt(t);
    const double hours = std::floor(local / 3600);
    Hour hour;
    hour.start = t - (local - hours * 3600);
    hour.end = hour.start + 3600;
    hour.ofDay = int(hours - std::floor(hours / 24) * 24);
    // An offset change that is not a whole hour at a clock hour cuts the hour where it happens.
    for (const Change& change : m_changes) {
        if (change.at > hour.start && change.at <= t)
            hour.start = change.at;
        else if (change.at > t && change.at < hour.end)
            hour.end = change.at;
    }
    return hour;
}
