#pragma once

#include "report/ActiveSpan.h"
#include "report/ReportCalendar.h"

#include <QDateTime>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

// The days of one week report and the span arithmetic over them. Once made it is only read, so the
// threads that build a report's parts can share one.
class WeekWindow
{
public:
    using Row = std::array<double, 24>;
    using Grid = std::vector<Row>;

    // `days` are the starts of the days, oldest first and not empty; `end` is the start of the day after.
    WeekWindow(const std::vector<QDateTime>& days, const QDateTime& end, ReportCalendar calendar);

    std::size_t count() const { return m_starts.size(); }
    double start() const { return m_starts.front(); }
    double end() const { return m_end; }

    // The last day whose start is not after `t`.
    std::optional<std::size_t> dayOf(double t) const;
    // Whether `t` is counted on a day of the window.
    std::optional<std::size_t> countedDay(double t) const { return t < m_end ? dayOf(t) : std::nullopt; }

    // Minutes per day and clock hour. Each span counts one minute past its end, cut at the window's end, and
    // is split at clock-hour boundaries, so midnight and daylight-saving changes fall between pieces.
    Grid minutes(std::vector<ActiveSpan> spans) const;
    // The same for spans that are merged already, as one transcript's clipped spans are.
    Grid minutesOfMerged(const std::vector<ActiveSpan>& spans) const;

    // The sum of each day's row.
    static std::vector<double> perDay(const Grid& grid);

private:
    ReportCalendar m_calendar;
    std::vector<double> m_starts;
    double m_end = 0;
};
