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
    std::vector<std::size_t> files; // indices of the active transcripts
    ProjectEntry entry;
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

// A chat's figures over a range of days, and where it ranks; the chat itself is made only for the few that
// are shown.
struct Ranked
{
    std::size_t file = 0;
    int minutes = 0;
    int messages = 0;
    qint64 tokens = 0;
};

// The chats with at least one rounded minute in days [from, to), most minutes first, then most tokens, then
// by title; equal ones keep the order of `files`.
std::vector<Ranked> rankChats(const std::vector<const TranscriptFile*>& files,
    const std::vector<WeekReport::Share>& shares, const std::vector<std::size_t>& active, std::size_t from,
    std::size_t to)
{
    std::vector<Ranked> chats;
    chats.reserve(active.size());
    for (const std::size_t i : active) {
        const WeekReport::Share& share = shares[i];
        Ranked chat{ i, 0, 0, 0 };
        double minutes = 0;
        for (std::size_t d = from; d < to; ++d) {
            minutes += share.minutes[d];
            chat.messages += share.messages[d];
            chat.tokens += share.tokens[d];
        }
        chat.minutes = rounded(minutes);
        if (chat.minutes > 0)
            chats.push_back(chat);
    }
    std::stable_sort(chats.begin(), chats.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.minutes != b.minutes)
            return a.minutes > b.minutes;
        if (a.tokens != b.tokens)
            return a.tokens > b.tokens;
        return textOf(titleOf(*files[a.file])) < textOf(titleOf(*files[b.file]));
    });
    return chats;
}

struct Listing
{
    std::vector<WeekReport::Chat> listed;
    std::optional<WeekReport::Chat> wordiest;
    qint64 tokens = 0;
};

// The first chats of a ranking, the one with the most tokens (the first of equals) and the tokens of all.
Listing listingOf(const std::vector<Ranked>& ranked, const std::vector<const TranscriptFile*>& files,
    const std::vector<std::optional<int>>& projects)
{
    const auto chat = [&](const Ranked& entry) {
        return WeekReport::Chat{ titleOf(*files[entry.file]), projects[entry.file], entry.minutes,
            entry.messages, entry.tokens };
    };
    Listing listing;
    const Ranked* wordiest = nullptr;
    for (const Ranked& entry : ranked) {
        listing.tokens += entry.tokens;
        if (!wordiest || entry.tokens > wordiest->tokens)
            wordiest = &entry;
        if (listing.listed.size() < WeekReport::listed)
            listing.listed.push_back(chat(entry));
    }
    if (wordiest && wordiest->tokens > 0)
        listing.wordiest = chat(*wordiest);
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
    share.minutes = WeekWindow::perDay(window.minutesOfMerged(share.spans));
    share.messages.assign(n, 0);
    for (const double t : file.messages) {
        if (const auto day = window.countedDay(t))
            ++share.messages[*day];
    }
    share.tokens.assign(n, 0);
    for (const auto& [bucket, tokens] : file.tokens) {
        if (const auto day = window.countedDay(double(bucket * TranscriptFile::bucketWidth)))
            share.tokens[*day] += tokens;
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

    // Transcripts without spans in the window take no part; the others are grouped by project.
    // Groups are found by the roots' hashes and then put in the order of their roots.
    std::vector<std::size_t> active;
    std::vector<RootGroup> groups;
    std::unordered_map<std::size_t, std::vector<std::size_t>> groupsOfHash;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (shares[i].spans.empty())
            continue;
        active.push_back(i);
        const QString& root = rootOf(*files[i]);
        std::vector<std::size_t>& candidates = groupsOfHash[shares[i].rootHash];
        const auto found = std::find_if(candidates.begin(), candidates.end(),
            [&](std::size_t group) { return *groups[group].root == root; });
        if (found != candidates.end()) {
            groups[*found].files.push_back(i);
        } else {
            candidates.push_back(groups.size());
            groups.push_back({ &root, { i }, {} });
        }
    }
    std::sort(groups.begin(), groups.end(),
        [](const RootGroup& a, const RootGroup& b) { return *a.root < *b.root; });

    // Each project's minutes and each range's chat ranking depend only on the shares, so they are worked out
    // side by side: the projects first, then the week's ranking and one per day.
    std::vector<std::vector<Ranked>> rankings(n + 1);
    // The week's spans are merged in parts, each over a run of transcripts, and the parts then together:
    // merging does not depend on the order of its spans.
    constexpr std::size_t parts = 16;
    std::vector<std::vector<ActiveSpan>> partial(std::min(parts, active.size()));
    parallel(partial.size() + groups.size() + rankings.size(), [&](std::size_t job) {
        if (job < partial.size()) {
            std::vector<ActiveSpan> spans;
            for (std::size_t k = active.size() * job / partial.size();
                 k < active.size() * (job + 1) / partial.size(); ++k)
                spans.insert(spans.end(), shares[active[k]].spans.begin(), shares[active[k]].spans.end());
            partial[job] = ActiveSpan::merged(std::move(spans));
            return;
        }
        job -= partial.size();
        if (job < groups.size()) {
            RootGroup& group = groups[job];
            std::vector<ActiveSpan> spans;
            for (const std::size_t i : group.files)
                spans.insert(spans.end(), shares[i].spans.begin(), shares[i].spans.end());
            ProjectEntry& entry = group.entry;
            entry.root = *group.root;
            entry.grid = window.minutes(std::move(spans));
            entry.day = WeekWindow::perDay(entry.grid);
            entry.sum = std::accumulate(entry.day.begin(), entry.day.end(), 0.0);
            return;
        }
        const std::size_t range = job - groups.size();
        rankings[range] = range == 0 ? rankChats(files, shares, active, 0, n)
                                     : rankChats(files, shares, active, range - 1, range);
    });

    const Grid week = window.minutesOfMerged(ActiveSpan::merged(std::move(partial)));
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

    std::vector<int> dayMessages(n, 0);
    for (const std::size_t i : active) {
        for (std::size_t d = 0; d < n; ++d)
            dayMessages[d] += shares[i].messages[d];
    }
    const int messages = std::accumulate(dayMessages.begin(), dayMessages.end(), 0);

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
        day.messages = dayMessages[d];
        Listing listing = listingOf(rankings[d + 1], files, projects);
        day.tokens = listing.tokens;
        day.chats = std::move(listing.listed);
        day.wordiest = std::move(listing.wordiest);
        report.days.push_back(std::move(day));
    }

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
