#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <optional>
#include <vector>

// The calendar a week report is built in: the user's time zone, with the day and hour arithmetic the report
// needs. Hour lookups go through the zone's offset changes around a window, found once, so that the builder
// can split thousands of spans at clock hours cheaply.
class ReportCalendar
{
public:
    explicit ReportCalendar(QTimeZone zone);
    // The user's current calendar.
    static ReportCalendar current();

    const QTimeZone& zone() const { return m_zone; }

    // The start of the day holding `moment`.
    QDateTime startOfDay(const QDateTime& moment) const;
    // `days` days after `from` at the same clock time (a time the clocks skip that day moves on past the
    // jump); nil when the calendar cannot produce it.
    std::optional<QDateTime> addingDays(const QDateTime& from, int days) const;

    // Prepares fast hour lookups for moments from `from` to `to` (seconds since 1970); outside that range the
    // lookups still answer, only slower.
    void focus(double from, double to);

    // The clock hour holding `t`, as [start, end) in seconds since 1970, and its hour of the day (0 to 23).
    struct Hour
    {
        double start = 0;
        double end = 0;
        int ofDay = 0;
    };
    std::optional<Hour> hourAt(double t) const;

private:
    struct Change
    {
        double at = 0; // seconds since 1970
        int offset = 0; // seconds from UTC from then on
    };

    int offsetAt(double t) const;

    QTimeZone m_zone;
    double m_from = 0;
    double m_to = -1;
    int m_offsetBefore = 0;
    std::vector<Change> m_changes;
};
