#include "report/WeekReport.h"

#include "report/ProjectColors.h"
#include "report/WeekWindow.h"
#include "store/text/LastPathComponent.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
namespace {

using Row = WeekWindow::Row;
using Grid = WeekWindow::Grid;

// Minutes shown as whole numbers are rounded half away from zero.
int rounded(double minutes)
{
    return int(std::llround(minutes));
}

struct ProjectEntry
{
    QString root;
    Grid grid;
    std::vector<double> day;
    double sum = 0;
};

// One project's transcripts and what they add up to.
struct RootGroup
{
    const QString* root = nullptr;
    std::size_t hash = 0; // of the root
    std::vector<std::size_t> files; // indices of the active transcripts, in order
    ProjectEntry entry;
};

// Transcripts grouped by project; a group is found by its root's hash.
class RootGroups
{
public:
    RootGroup& of(const QString& root, std::size_t hash)
    {
        std::vector<std::size_t>& candidates = m_ofHash[hash];
        for (const std::size_t group : candidates) {
            if (*m_groups[group].root == root)
                return m_groups[group];
        }
        candidates.push_back(m_groups.size());
        return m_groups.emplace_back(RootGroup{ &root, hash, {}, {} });
    }

    // Adds the groups of transcripts that all come after those added so far.
    void append(RootGroups&& later)
    {
        for (RootGroup& group : later.m_groups) {
            std::vector<std::size_t>& files = of(*group.root, group.hash).files;
            files.insert(files.end(), group.files.begin(), group.files.end());
        }
    }

    // The groups in the order of their roots.
    std::vector<RootGroup> sorted() &&
    {
        std::sort(m_groups.begin(), m_groups.end(),
            [](const RootGroup& a, const RootGroup& b) { return *a.root < *b.root; });
        return std::move(m_groups);
    }

private:
    std::vector<RootGroup> m_groups;
    std::unordered_map<std::size_t, std::vector<std::size_t>> m_ofHash;
};

const QString& rootOf(const TranscriptFile& file)
{
    static const QString none;
    return file.root ? *file.root : none;
}

const std::optional<QString>& titleOf(const TranscriptFile& file)
{
    return file.custom ? file.custom : file.generated ? file.generated : file.firstPrompt;
}

const QString& textOf(const std::optional<QString>& title)
{
    static const QString none;
    return title ? *title : none;
}

// A chat's figures over a range of days; the chat itself is made only for the few that are shown.
struct Ranked
{
    std::size_t file = 0;
    int minutes = 0;
    int messages = 0;
    qint64 tokens = 0;
};

// What the report shows of the chats of a range of days: the first few of their ranking, the one with the
// most tokens (the first of equals in the ranking) and the tokens of all; and the prompts of every chat that
// takes part, ranked or not.
struct Ranking
{
    std::vector<Ranked> first;
    std::optional<Ranked> wordiest;
    qint64 tokens = 0;
    int messages = 0;
};

// The chats with at least one rounded minute in days [from, to) rank most minutes first, then most tokens,
// then by title; equal ones keep the order of `files`. Only the first few of the ranking are shown, so it is
// never sorted whole.
Ranking rankChats(const std::vector<const TranscriptFile*>& files,
    const std::vector<WeekReport::Share>& shares, std::size_t from, std::size_t to)
{
    const auto before = [&](const Ranked& a, const Ranked& b) {
        if (a.minutes != b.minutes)
            return a.minutes > b.minutes;
        if (a.tokens != b.tokens)
            return a.tokens > b.tokens;
        const QString& first = textOf(titleOf(*files[a.file]));
        const QString& second = textOf(titleOf(*files[b.file]));
        if (first != second)
            return first < second;
        return a.file < b.file;
    };
    std::vector<Ranked> chats;
    chats.reserve(files.size());
    Ranking ranking;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const WeekReport::Share& share = shares[i];
        if (share.spans.empty())
            continue;
        Ranked chat{ i, 0, 0, 0 };
        double minutes = 0;
        for (std::size_t d = from; d < to; ++d) {
            const WeekReport::Share::Day& day = share.days[d];
            minutes += day.minutes;
            chat.messages += day.messages;
            chat.tokens += day.tokens;
        }
        chat.minutes = rounded(minutes);
        ranking.messages += chat.messages;
        if (chat.minutes <= 0)
            continue;
        ranking.tokens += chat.tokens;
        if (!ranking.wordiest || chat.tokens > ranking.wordiest->tokens
            || (chat.tokens == ranking.wordiest->tokens && before(chat, *ranking.wordiest)))
            ranking.wordiest = chat;
        chats.push_back(chat);
    }
    const auto shown = chats.begin() + std::ptrdiff_t(std::min(chats.size(), WeekReport::listed));
    std::partial_sort(chats.begin(), shown, chats.end(), before);
    chats.erase(shown, chats.end());
    ranking.first = std::move(chats);
    return ranking;
}

struct Listing
{
    std::vector<WeekReport::Chat> listed;
    std::optional<WeekReport::Chat> wordiest;
    qint64 tokens = 0;
};

// The chats of a ranking as the report lists them.
Listing listingOf(const Ranking& ranking, const std::vector<const TranscriptFile*>& files,
    const std::vector<std::optional<int>>& projects)
{
    const auto chat = [&](const Ranked& entry) {
        return WeekReport::Chat{ titleOf(*files[entry.file]), projects[entry.file], entry.minutes,
            entry.messages, entry.tokens };
    };
    Listing listing;
    listing.tokens = ranking.tokens;
    for (const Ranked& entry : ranking.first)
        listing.listed.push_back(chat(entry));
    if (ranking.wordiest && ranking.wordiest->tokens > 0)
        listing.wordiest = chat(*ranking.wordiest);
    return listing;
}

void runSerially(std::size_t count, const std::function<void(std::size_t)>& job)
{
    for (std::size_t i = 0; i < count; ++i)
        job(i);
}

} // namespace

QString WeekReport::projectName(const QString& root)
{
    return lastPathComponent(root);
}

WeekReport::Share WeekReport::share(const TranscriptFile& file, const WeekWindow& window)
{
    const double S = window.start();
    const double E = window.end();
    Share share;
    for (const ActiveSpan& span : file.spans) {
        if (S <= span.end && span.start < E)
            share.spans.push_back({ std::max(S, span.start), std::min(E, span.end) });
    }
    if (share.spans.empty())
        return share;
    const std::size_t n = window.count();
    const std::vector<double> minutes = WeekWindow::perDay(window.minutesOfMerged(share.spans));
    share.days.resize(n);
    for (std::size_t d = 0; d < n; ++d)
        share.days[d].minutes = minutes[d];
    for (const double t : file.messages) {
        if (const auto day = window.countedDay(t))
            ++share.days[*day].messages;
    }
    for (const auto& [bucket, tokens] : file.tokens) {
        if (const auto day = window.countedDay(double(bucket * TranscriptFile::bucketWidth)))
            share.days[*day].tokens += tokens;
    }
    share.rootHash = qHash(rootOf(file));
    return share;
}

WeekReport WeekReport::build(const std::vector<const TranscriptFile*>& files,
    const std::vector<QDateTime>& days, const QDateTime& end, bool older, ReportCalendar calendar,
    Settings& settings)
{
    const WeekWindow window(days, end, std::move(calendar));
    std::vector<Share> shares;
    shares.reserve(files.size());
    for (const TranscriptFile* file : files)
        shares.push_back(share(*file, window));
    return build(files, shares, window, days, older, settings, runSerially);
}

WeekReport WeekReport::build(const std::vector<const TranscriptFile*>& files,
    const std::vector<Share>& shares, const WeekWindow& window, const std::vector<QDateTime>& days,
    bool older, Settings& settings, const Parallel& parallel)
{
    const std::size_t n = window.count();

    // Transcripts without spans in the window take no part. The figures depend only on the shares, so they
    // are worked out side by side in two steps, the longest jobs of each first.
    // First: each range's chat ranking (the week's and one per day); the week's spans, merged in parts over
    // runs of transcripts (merging does not depend on the order of its spans); and the transcripts grouped
    // by project, in parts too.
    std::vector<Ranking> rankings(n + 1);
    constexpr std::size_t parts = 16;
    std::vector<std::vector<ActiveSpan>> partial(std::min(parts, files.size()));
    constexpr std::size_t groupParts = 4;
    std::vector<RootGroups> grouped(std::min(groupParts, files.size()));
    parallel(rankings.size() + partial.size() + grouped.size(), [&](std::size_t job) {
        if (job < rankings.size()) {
            rankings[job]
                = job == 0 ? rankChats(files, shares, 0, n) : rankChats(files, shares, job - 1, job);
            return;
        }
        job -= rankings.size();
        if (job < partial.size()) {
            std::vector<ActiveSpan> spans;
            for (std::size_t i = files.size() * job / partial.size();
                 i < files.size() * (job + 1) / partial.size(); ++i)
                spans.insert(spans.end(), shares[i].spans.begin(), shares[i].spans.end());
            partial[job] = ActiveSpan::merged(std::move(spans));
            return;
        }
        job -= partial.size();
        for (std::size_t i = files.size() * job / grouped.size();
             i < files.size() * (job + 1) / grouped.size(); ++i) {
            if (!shares[i].spans.empty())
                grouped[job].of(rootOf(*files[i]), shares[i].rootHash).files.push_back(i);
        }
    });
    RootGroups all;
    for (RootGroups& part : grouped)
        all.append(std::move(part));
    std::vector<RootGroup> groups = std::move(all).sorted();
    // Then the week's minutes from its parts, and each project's.
    Grid week;
    parallel(1 + groups.size(), [&](std::size_t job) {
        if (job == 0) {
            week = window.minutesOfMerged(ActiveSpan::merged(std::move(partial)));
            return;
        }
        RootGroup& group = groups[job - 1];
        std::vector<ActiveSpan> spans;
        for (const std::size_t i : group.files)
            spans.insert(spans.end(), shares[i].spans.begin(), shares[i].spans.end());
        ProjectEntry& entry = group.entry;
        entry.root = *group.root;
        entry.grid = window.minutes(std::move(spans));
        entry.day = WeekWindow::perDay(entry.grid);
        entry.sum = std::accumulate(entry.day.begin(), entry.day.end(), 0.0);
    });

    const std::vector<double> dayMinutes = WeekWindow::perDay(week);
    Row hourMinutes{};
    for (const Row& row : week) {
        for (std::size_t h = 0; h < 24; ++h)
            hourMinutes[h] += row[h];
    }
    const double total = std::accumulate(dayMinutes.begin(), dayMinutes.end(), 0.0);

    // Projects ranked by minutes, ties by root; the first few are named, the rest are "other".
    std::vector<RootGroup*> ranking;
    for (RootGroup& group : groups) {
        if (group.entry.sum > 0)
            ranking.push_back(&group);
    }
    std::stable_sort(ranking.begin(), ranking.end(),
        [](const RootGroup* a, const RootGroup* b) { return a->entry.sum > b->entry.sum; });
    std::vector<const ProjectEntry*> ranked;
    ranked.reserve(ranking.size());
    for (const RootGroup* group : ranking)
        ranked.push_back(&group->entry);
    const std::size_t named = std::min(ranked.size(), namedProjects);
    std::vector<QString> namedRoots;
    std::vector<std::optional<int>> projects(files.size());
    for (std::size_t k = 0; k < named; ++k) {
        namedRoots.push_back(ranked[k]->root);
        for (const std::size_t i : ranking[k]->files)
            projects[i] = int(k);
    }
    const std::vector<int> colors = ProjectColors::assign(
        namedRoots, double(days.back().toMSecsSinceEpoch()) / 1000, paletteSize, settings);

    const int messages = rankings[0].messages;

    // Averages run over the days since Claude Code was first used, unless there is older activity.
    std::size_t divisor = n;
    if (!older) {
        const auto first = std::find_if(dayMinutes.begin(), dayMinutes.end(), [](double m) { return m > 0; });
        if (first != dayMinutes.end())
            divisor = n - std::size_t(first - dayMinutes.begin());
    }
    divisor = std::max<std::size_t>(divisor, 1);

    // The days are independent of each other, and each adds up every project's grid.
    WeekReport report;
    report.days.resize(n);
    parallel(n, [&](std::size_t d) {
        Day& day = report.days[d];
        day.date = days[d];
        day.minutes = rounded(dayMinutes[d]);
        double otherDay = 0;
        for (std::size_t k = 0; k < ranked.size(); ++k) {
            if (k < named)
                day.parts.push_back(ranked[k]->day[d]);
            else
                otherDay += ranked[k]->day[d];
        }
        day.parts.push_back(otherDay);
        for (std::size_t h = 0; h < 24; ++h) {
            day.hours[h] = rounded(week[d][h]);
            double otherHour = 0;
            for (std::size_t k = 0; k < ranked.size(); ++k) {
                if (k < named)
                    day.hourParts[h].push_back(ranked[k]->grid[d][h]);
                else
                    otherHour += ranked[k]->grid[d][h];
            }
            day.hourParts[h].push_back(otherHour);
        }
        day.messages = rankings[d + 1].messages;
        Listing listing = listingOf(rankings[d + 1], files, projects);
        day.tokens = listing.tokens;
        day.chats = std::move(listing.listed);
        day.wordiest = std::move(listing.wordiest);
    });

    double other = 0;
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        if (k < named)
            report.projects.push_back({ projectName(ranked[k]->root), rounded(ranked[k]->sum), colors[k] });
        else
            other += ranked[k]->sum;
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
    Listing weekListing = listingOf(rankings[0], files, projects);
    report.tokens = weekListing.tokens;
    report.chats = std::move(weekListing.listed);
    report.wordiest = std::move(weekListing.wordiest);
    report.hasOlder = older;
    return report;
}
