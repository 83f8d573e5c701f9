#include "report/WeekReport.h"

#include "report/ProjectColors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace {

using Row = std::array<double, 24>;
using Grid = std::vector<Row>;

// Minutes shown as whole numbers are rounded half away from zero.
int rounded(double minutes)
{
    return int(std::llround(minutes));
}

// The days of one build and the span arithmetic over them.
class Window
{
public:
    Window(const std::vector<QDateTime>& days, const QDateTime& end, ReportCalendar& calendar)
        : m_calendar(calendar)
    {
        m_starts.reserve(days.size());
        for (const QDateTime& day : days)
            m_starts.push_back(double(day.toMSecsSinceEpoch()) / 1000);
        m_end = double(end.toMSecsSinceEpoch()) / 1000;
        // A span counts until one minute after its end; a day's margin covers every lookup.
        m_calendar.focus(m_starts.front() - 86400, m_end + 86400);
    }

    std::size_t count() const { return m_starts.size(); }
    double start() const { return m_starts.front(); }
    double end() const { return m_end; }

    // The last day whose start is not after `t`.
    std::optional<std::size_t> dayOf(double t) const
    {
        const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), t);
        if (after == m_starts.begin())
            return std::nullopt;
        return std::size_t(after - m_starts.begin() - 1);
    }

    // Whether `t` is counted on a day of the window.
    std::optional<std::size_t> countedDay(double t) const { return t < m_end ? dayOf(t) : std::nullopt; }

    // Minutes per day and clock hour. Each span counts one minute past its end, cut at the window's end, and
    // is split at clock-hour boundaries, so midnight and daylight-saving changes fall between pieces.
    Grid minutes(std::vector<ActiveSpan> spans) const
    {
        return minutesOfMerged(ActiveSpan::merged(std::move(spans)));
    }

    // The same for spans that are merged already, as one transcript's clipped spans are.
    Grid minutesOfMerged(const std::vector<ActiveSpan>& spans) const
    {
        Grid grid(count(), Row{});
        for (const ActiveSpan& span : spans) {
            double t = span.start;
            const double stop = std::min(m_end, span.end + 60);
            while (t < stop) {
                const auto hour = m_calendar.hourAt(t);
                if (!hour || hour->end <= t)
                    break;
                const double pieceEnd = std::min(hour->end, stop);
                if (const auto day = countedDay(t))
                    grid[*day][std::size_t(hour->ofDay)] += (pieceEnd - t) / 60;
                t = pieceEnd;
            }
        }
        return grid;
    }

private:
    ReportCalendar& m_calendar;
    std::vector<double> m_starts;
    double m_end = 0;
};

std::vector<double> perDay(const Grid& grid)
{
    std::vector<double> sums;
    sums.reserve(grid.size());
    for (const Row& row : grid)
        sums.push_back(std::accumulate(row.begin(), row.end(), 0.0));
    return sums;
}

struct ProjectEntry
{
    QString root;
    Grid grid;
    std::vector<double> day;
    double sum = 0;
};

struct ChatRow
{
    std::optional<QString> title;
    std::optional<int> project;
    std::vector<double> minutes;
    std::vector<int> messages;
    std::vector<qint64> tokens;
};

std::vector<WeekReport::Chat> chatsOf(const std::vector<ChatRow>& rows, std::size_t from, std::size_t to)
{
    std::vector<WeekReport::Chat> chats;
    for (const ChatRow& row : rows) {
        WeekReport::Chat chat{ row.title, row.project, 0, 0, 0 };
        double minutes = 0;
        for (std::size_t d = from; d < to; ++d) {
            minutes += row.minutes[d];
            chat.messages += row.messages[d];
            chat.tokens += row.tokens[d];
        }
        chat.minutes = rounded(minutes);
        if (chat.minutes > 0)
            chats.push_back(std::move(chat));
    }
    std::stable_sort(chats.begin(), chats.end(), [](const WeekReport::Chat& a, const WeekReport::Chat& b) {
        if (a.minutes != b.minutes)
            return a.minutes > b.minutes;
        if (a.tokens != b.tokens)
            return a.tokens > b.tokens;
        return a.title.value_or(QString()) < b.title.value_or(QString());
    });
    return chats;
}

std::optional<WeekReport::Chat> wordiestOf(const std::vector<WeekReport::Chat>& chats)
{
    const WeekReport::Chat* best = nullptr;
    for (const WeekReport::Chat& chat : chats) {
        if (!best || chat.tokens > best->tokens)
            best = &chat;
    }
    if (!best || best->tokens <= 0)
        return std::nullopt;
    return *best;
}

std::vector<WeekReport::Chat> firstListed(const std::vector<WeekReport::Chat>& chats)
{
    return { chats.begin(), chats.begin() + qsizetype(std::min(chats.size(), WeekReport::listed)) };
}

qint64 tokensOf(const std::vector<WeekReport::Chat>& chats)
{
    qint64 sum = 0;
    for (const WeekReport::Chat& chat : chats)
        sum += chat.tokens;
    return sum;
}

} // namespace

QString WeekReport::projectName(const QString& root)
{
    if (root.isEmpty())
        return root;
    qsizetype end = root.size();
    while (end > 0 && root.at(end - 1) == u'/')
        --end;
    if (end == 0)
        return QStringLiteral("/");
    const qsizetype slash = root.lastIndexOf(u'/', end - 1);
    return root.mid(slash + 1, end - slash - 1);
}

WeekReport WeekReport::build(const std::vector<const TranscriptFile*>& files,
    const std::vector<QDateTime>& days, const QDateTime& end, bool older, ReportCalendar calendar,
    Settings& settings)
{
    const Window window(days, end, calendar);
    const std::size_t n = window.count();
    const double S = window.start();
    const double E = window.end();

    // Spans clipped to the window; transcripts left without any take no part.
    struct Active
    {
        const TranscriptFile* file;
        std::vector<ActiveSpan> spans;
    };
    std::vector<Active> active;
    std::vector<ActiveSpan> everything;
    std::map<QString, std::vector<ActiveSpan>> byRoot;
    for (const TranscriptFile* file : files) {
        std::vector<ActiveSpan> clipped;
        for (const ActiveSpan& span : file->spans) {
            if (S <= span.end && span.start < E)
                clipped.push_back({ std::max(S, span.start), std::min(E, span.end) });
        }
        if (clipped.empty())
            continue;
        everything.insert(everything.end(), clipped.begin(), clipped.end());
        std::vector<ActiveSpan>& ofRoot = byRoot[file->root.value_or(QString())];
        ofRoot.insert(ofRoot.end(), clipped.begin(), clipped.end());
        active.push_back({ file, std::move(clipped) });
    }

    const Grid week = window.minutes(std::move(everything));
    const std::vector<double> dayMinutes = perDay(week);
    Row hourMinutes{};
    for (const Row& row : week) {
        for (std::size_t h = 0; h < 24; ++h)
            hourMinutes[h] += row[h];
    }
    const double total = std::accumulate(dayMinutes.begin(), dayMinutes.end(), 0.0);

    // Projects ranked by minutes, ties by root; the first few are named, the rest are "other".
    std::vector<ProjectEntry> ranked;
    for (auto& [root, spans] : byRoot) {
        ProjectEntry entry{ root, window.minutes(std::move(spans)), {}, 0 };
        entry.day = perDay(entry.grid);
        entry.sum = std::accumulate(entry.day.begin(), entry.day.end(), 0.0);
        if (entry.sum > 0)
            ranked.push_back(std::move(entry));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
        [](const ProjectEntry& a, const ProjectEntry& b) { return a.sum > b.sum; });
    const std::size_t named = std::min(ranked.size(), namedProjects);
    std::vector<QString> namedRoots;
    for (std::size_t k = 0; k < named; ++k)
        namedRoots.push_back(ranked[k].root);
    const std::vector<int> colors = ProjectColors::assign(
        namedRoots, double(days.back().toMSecsSinceEpoch()) / 1000, paletteSize, settings);

    std::vector<ChatRow> rows;
    rows.reserve(active.size());
    for (const Active& entry : active) {
        const TranscriptFile& file = *entry.file;
        ChatRow row;
        row.title = file.custom ? file.custom : file.generated ? file.generated : file.firstPrompt;
        const QString root = file.root.value_or(QString());
        for (std::size_t k = 0; k < named; ++k) {
            if (ranked[k].root == root)
                row.project = int(k);
        }
        row.minutes = perDay(window.minutesOfMerged(entry.spans));
        row.messages.assign(n, 0);
        for (const double t : file.messages) {
            if (const auto day = window.countedDay(t))
                ++row.messages[*day];
        }
        row.tokens.assign(n, 0);
        for (const auto& [bucket, tokens] : file.tokens) {
            if (const auto day = window.countedDay(double(bucket * TranscriptFile::bucketWidth)))
                row.tokens[*day] += tokens;
        }
        rows.push_back(std::move(row));
    }

    std::vector<int> dayMessages(n, 0);
    for (const ChatRow& row : rows) {
        for (std::size_t d = 0; d < n; ++d)
            dayMessages[d] += row.messages[d];
    }
    const int messages = std::accumulate(dayMessages.begin(), dayMessages.end(), 0);
    const std::vector<Chat> weekChats = chatsOf(rows, 0, n);

    // Averages run over the days since Claude Code was first used, unless there is older activity.
    std::size_t divisor = n;
    if (!older) {
        const auto first = std::find_if(dayMinutes.begin(), dayMinutes.end(), [](double m) { return m > 0; });
        if (first != dayMinutes.end())
            divisor = n - std::size_t(first - dayMinutes.begin());
    }
    divisor = std::max<std::size_t>(divisor, 1);

    WeekReport report;
    for (std::size_t d = 0; d < n; ++d) {
        Day day;
        day.date = days[d];
        day.minutes = rounded(dayMinutes[d]);
        double otherDay = 0;
        for (std::size_t k = 0; k < ranked.size(); ++k) {
            if (k < named)
                day.parts.push_back(ranked[k].day[d]);
            else
                otherDay += ranked[k].day[d];
        }
        day.parts.push_back(otherDay);
        for (std::size_t h = 0; h < 24; ++h) {
            day.hours[h] = rounded(week[d][h]);
            double otherHour = 0;
            for (std::size_t k = 0; k < ranked.size(); ++k) {
                if (k < named)
                    day.hourParts[h].push_back(ranked[k].grid[d][h]);
                else
                    otherHour += ranked[k].grid[d][h];
            }
            day.hourParts[h].push_back(otherHour);
        }
        day.messages = dayMessages[d];
        const std::vector<Chat> chats = chatsOf(rows, d, d + 1);
        day.tokens = tokensOf(chats);
        day.chats = firstListed(chats);
        day.wordiest = wordiestOf(chats);
        report.days.push_back(std::move(day));
    }

    double other = 0;
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        if (k < named)
            report.projects.push_back({ projectName(ranked[k].root), rounded(ranked[k].sum), colors[k] });
        else
            other += ranked[k].sum;
    }
    report.otherMinutes = rounded(other);
    report.totalMinutes = rounded(total);
    report.averageMinutes = rounded(total / double(divisor));
    if (total > 0) {
        report.busiestHour
            = int(std::max_element(hourMinutes.begin(), hourMinutes.end()) - hourMinutes.begin());
        report.longestDay
            = days[std::size_t(std::max_element(dayMinutes.begin(), dayMinutes.end()) - dayMinutes.begin())];
    }
    for (std::size_t h = 0; h < 24; ++h)
        report.hours[h] = rounded(hourMinutes[h]);
    report.messages = messages;
    report.averageMessages = rounded(double(messages) / double(divisor));
    report.tokens = tokensOf(weekChats);
    report.chats = firstListed(weekChats);
    report.wordiest = wordiestOf(weekChats);
    report.hasOlder = older;
    return report;
}
