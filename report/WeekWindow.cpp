/*
 * Turns spans of activity into minutes per day and clock hour, in epoch seconds throughout. The
 * constructor fixes the day starts and readies the calendar, which the span walk then only reads.
 */
#include "report/WeekWindow.h"

#include <algorithm>
#include <numeric>

WeekWindow::WeekWindow(const std::vector<QDateTime>& days, const QDateTime& end, ReportCalendar calendar)
    : m_calendar(std::move(calendar))
{
    m_starts.reserve(days.size());
    for (const QDateTime& day : days)
        m_starts.push_back(double(day.toMSecsSinceEpoch()) / 1000);
    m_end = double(end.toMSecsSinceEpoch()) / 1000;
    // A span counts until one minute after its end; a day's margin covers every lookup, so that lookups never
    // reach the time zone itself and threads can make them side by side.
    m_calendar.focus(m_starts.front() - 86400, m_end + 86400);
}

std::optional<std::size_t> WeekWindow::dayOf(double t) const
{
    // Looks for the first start after `t`, so a time exactly on a start belongs to that day:
    // starts 0, 100, 200 and t = 100 give 1.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), t);
    if (after == m_starts.begin())
        return std::nullopt;
    return std::size_t(after - m_starts.begin() - 1);
}

WeekWindow::Grid WeekWindow::minutes(std::vector<ActiveSpan> spans) const
{
    return minutesOfMerged(ActiveSpan::merged(std::move(spans)));
}

WeekWindow::Grid WeekWindow::minutesOfMerged(const std::vector<ActiveSpan>& spans) const
{
    Grid grid(count(), Row{});
    for (const ActiveSpan& span : spans) {
        double t = span.start;
        const double stop = std::min(m_end, span.end + 60);
        while (t < stop) {
            const auto hour = m_calendar.hourAt(t);
            // Without a later hour end `t` would never advance, so the rest of the span is
            // dropped.
            if (!hour || hour->end <= t)
                break;
            // A span from 10:59:30 to 11:00:30 stops at 11:01:30: 0.5 minutes for hour 10, 1.5 for
            // hour 11.
            const double pieceEnd = std::min(hour->end, stop);
            if (const auto day = countedDay(t))
                grid[*day][std::size_t(hour->ofDay)] += (pieceEnd - t) / 60;
            t = pieceEnd;
        }
    }
    return grid;
}

std::vector<double> WeekWindow::perDay(const Grid& grid)
{
    std::vector<double> sums;
    sums.reserve(grid.size());
    for (const Row& row : grid)
        sums.push_back(std::accumulate(row.begin(), row.end(), 0.0));
    return sums;
}
