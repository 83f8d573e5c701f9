#pragma once

#include "report/ReportCalendar.h"
#include "report/TranscriptFile.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class Settings;
class WeekWindow;

// Seven days of Claude Code activity: active minutes per day, hour, project and chat, prompts and output
// tokens. Active time comes from moments (timed transcript lines) joined into spans; a span counts from its
// first moment to one minute after its last, and work in two chats at once counts once in the day, hour and
// week figures, once per project in the project figures, and in full for each chat.
struct WeekReport
{
    // One transcript's share of a range of days.
    struct Chat
    {
        std::optional<QString> title;
        std::optional<int> project; // index into `projects`; nil for other work
        int minutes = 0;
        int messages = 0;
        qint64 tokens = 0;

        bool operator==(const Chat&) const = default;
    };

    struct Day
    {
        QDateTime date; // start of the day
        int minutes = 0;
        // Unrounded minutes of each named project, then one entry for all other work.
        std::vector<double> parts;
        std::array<int, 24> hours{};
        // Per hour, laid out like `parts`.
        std::array<std::vector<double>, 24> hourParts;
        int messages = 0;
        qint64 tokens = 0; // of all chats with at least one rounded minute that day
        std::vector<Chat> chats; // the first `listed`
        std::optional<Chat> wordiest;

        bool operator==(const Day&) const = default;
    };

    struct Project
    {
        QString name; // last path component of the project root
        int minutes = 0;
        int color = 0; // index into the week view's palette

        bool operator==(const Project&) const = default;
    };

    std::vector<Day> days;
    std::vector<Project> projects; // the named projects, most minutes first
    int otherMinutes = 0;
    int totalMinutes = 0;
    int averageMinutes = 0;
    std::optional<int> busiestHour;
    std::optional<QDateTime> longestDay;
    std::array<int, 24> hours{};
    int messages = 0;
    int averageMessages = 0;
    qint64 tokens = 0;
    std::vector<Chat> chats;
    std::optional<Chat> wordiest;
    bool hasOlder = false;

    bool operator==(const WeekReport&) const = default;

    static constexpr std::size_t namedProjects = 3;
    static constexpr std::size_t listed = 5;
    // Colours of the week view's palette.
    static constexpr int paletteSize = 6;

    // The report over the cached transcripts for the days starting at `days` (oldest first, not empty) and
    // ending at `end`; project colours are kept in `settings`.
    static WeekReport build(const std::vector<const TranscriptFile*>& files,
        const std::vector<QDateTime>& days, const QDateTime& end, bool older, ReportCalendar calendar,
        Settings& settings);

    // What one transcript adds to the report of a window, worked out apart from the others so that many can
    // be worked out at once.
    struct Share
    {
        struct Day
        {
            double minutes = 0;
            int messages = 0;
            qint64 tokens = 0;
        };
        std::vector<ActiveSpan> spans; // clipped to the window; none: the transcript takes no part
        std::vector<Day> days; // side by side, as the rankings of the report read them
        std::size_t rootHash = 0; // of the project root, to group transcripts by project quickly
    };
    static Share share(const TranscriptFile& file, const WeekWindow& window);

    // Runs job(0) to job(count - 1), in any order and possibly at once.
    using Parallel = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

    // The same report from the transcripts' shares in `window` (`shares[i]` of `files[i]`), with the
    // independent parts run through `parallel`. The result does not depend on how they are run.
    static WeekReport build(const std::vector<const TranscriptFile*>& files, const std::vector<Share>& shares,
        const WeekWindow& window, const std::vector<QDateTime>& days, bool older, Settings& settings,
        const Parallel& parallel);

    // The name a project root is shown by.
    static QString projectName(const QString& root);
};
