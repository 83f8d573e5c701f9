/*
 * Checks how a week of chat activity is turned into a WeekReport: minutes by day, hour, project
 * and chat, plus prompts, tokens, averages and maxima. The tests describe transcripts in memory
 * with chat(), place them in time with at(), and hand them to build(), which works out the window
 * from m_now and m_zone and runs the report on it. Both helpers and build() read those two
 * members, so a test that moves to another time zone sets both before it asks for a time or a
 * report. One test goes through transcript files on disk instead, and another compares the
 * single-call build with one made from shares computed on several threads.
 */
#include "TestSupport.h"
#include "platform/Executor.h"
#include "platform/fakes/FakeSettings.h"
#include "report/TranscriptActivity.h"
#include "report/WeekReport.h"
#include "report/WeekWindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <numeric>
#include <random>
#include <thread>
#include <utime.h>

using namespace Qt::StringLiterals;

// Declared before the fixtures: moc cannot read some raw string literals.
class TestWeekReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void emptyCacheGivesTheZeroReport();
    void singleMomentCountsOneMinute();
    void spanIsSplitAtClockHours();
    void extraMinuteStopsAtTheWindowEnd();
    void extraMinuteRunsIntoTheNextDay();
    void overlapCountsOnceForDaysAndProjects();
    void chatRoundingToZeroIsNotListed();
    void fourProjectsNameThree();
    void tiesAreBrokenByRootAndTitle();
    void divisorCountsFromTheFirstActiveDay();
    void firstOfEqualMaxima();
    void tokensAndPromptsByDay();
    void spansAreClippedToTheWindow();
    void weekInIstanbul();
    void springForwardInNewYork();
    void fallBackInNewYork();
    void fixedCorpus();
    void sharesOnThreadsGiveTheSameReport();
    void projectNames_data();
    void projectNames();

private:
    // The older flag is handed on to the report as it is; it also changes the number of days the
    // averages are divided by.
    WeekReport build(const std::vector<TranscriptFile>& files, bool older = false);
    // Depends on m_now and m_zone at the moment of the call, so times taken before those members
    // change belong to the old window.
    double at(int day, const char* time) const;

    FakeSettings m_settings;
    // Must stay declared before m_now: members are initialised in declaration order, and the
    // initialiser of m_now reads the zone.
    QTimeZone m_zone{ "Europe/Istanbul" };
    // Sunday 2025-06-08 in Istanbul: the window runs from Monday 2 June to Monday 9 June.
    QDateTime m_now{ QDate(2025, 6, 8), QTime(18, 0), m_zone };
};

namespace {

// Passes the spans through ActiveSpan::merged, so file.spans may hold fewer entries than were
// given. Messages and tokens stay empty; a test that needs them fills them in on the returned
// file. A root left out is nullopt, which is not the same as an empty string.
TranscriptFile chat(std::vector<ActiveSpan> spans, std::optional<QString> root = std::nullopt,
    std::optional<QString> title = std::nullopt)
{
    TranscriptFile file;
    file.spans = ActiveSpan::merged(std::move(spans));
    file.root = std::move(root);
    file.custom = std::move(title);
    return file;
}

double total(const std::vector<double>& values)
{
    // The start value has to be 0.0: with a plain 0 the sum would be kept in an int and lose its
    // fraction at each step.
    return std::accumulate(values.begin(), values.end(), 0.0);
}

} // namespace

// Qt Test runs this before each test function. The daylight saving tests overwrite m_zone and
// m_now, and building a report may store project colours in the settings, so all three are put
// back here; otherwise the results would depend on the order of the tests.
void TestWeekReport::init()
{
    TestSupport::failOnWarnings();
    m_settings = FakeSettings();
    m_zone = QTimeZone("Europe/Istanbul");
    m_now = QDateTime(QDate(2025, 6, 8), QTime(18, 0), m_zone);
}

// Runs the report on the window with offset 0, the one whose last day is the date of m_now. The
// pointer list refers straight to the caller's files, which therefore have to live until the call
// returns; a temporary list in the argument does.
WeekReport TestWeekReport::build(const std::vector<TranscriptFile>& files, bool older)
{
    const ReportCalendar calendar(m_zone);
    const auto window = TranscriptActivity::window(0, m_now, calendar);
    std::vector<const TranscriptFile*> pointers;
    for (const TranscriptFile& file : files)
        pointers.push_back(&file);
    return WeekReport::build(pointers, window->days, window->end, older, calendar, m_settings);
}

// Seconds since 1970 of a clock time on day `day` of the window (0 is the oldest).
double TestWeekReport::at(int day, const char* time) const
{
    // Day 6 is the date of m_now, so with 8 June day 3 is 8 + (3 - 6) = 5 June. The step is made
    // on the calendar date and not in seconds, which keeps the clock time right across days of 23
    // or 25 hours.
    const QDate date = m_now.date().addDays(day - 6);
    // ISO format accepts times both with and without seconds, so "09:00" and "10:20:00" can be
    // used alike.
    return double(QDateTime(date, QTime::fromString(QString::fromLatin1(time), Qt::ISODate), m_zone)
                      .toSecsSinceEpoch());
}

void TestWeekReport::emptyCacheGivesTheZeroReport()
{
    const WeekReport report = build({});
    QCOMPARE(report.days.size(), std::size_t(7));
    for (const WeekReport::Day& day : report.days) {
        QCOMPARE(day.minutes, 0);
        // The parts of a day or hour hold one entry for each named project and a last one for all
        // the rest. With no project named, only that last entry remains.
        QCOMPARE(day.parts, std::vector<double>{ 0 });
        QCOMPARE(day.hours, (std::array<int, 24>{}));
        for (const std::vector<double>& parts : day.hourParts)
            QCOMPARE(parts, std::vector<double>{ 0 });
        QVERIFY(day.chats.empty());
        QVERIFY(!day.wordiest);
        QCOMPARE(day.tokens, qint64(0));
    }
    // Days begin at local midnight in the report's zone, and the oldest comes first.
    QCOMPARE(report.days.front().date, QDateTime(QDate(2025, 6, 2), QTime(0, 0), m_zone));
    QVERIFY(report.projects.empty());
    QCOMPARE(report.totalMinutes, 0);
    QCOMPARE(report.averageMinutes, 0);
    QVERIFY(!report.busiestHour);
    QVERIFY(!report.longestDay);
    QVERIFY(!report.hasOlder);
    QVERIFY(build({}, true).hasOlder);
    // Nothing named: the colours are not touched.
    QVERIFY(!m_settings.contains(u"weekProjectColors"_s));
}

void TestWeekReport::singleMomentCountsOneMinute()
{
    // The span has no length of its own. The report adds one minute after the end of a span, so a
    // single moment still counts as 10:20 to 10:21.
    const double t = at(3, "10:20:00");
    const WeekReport report = build({ chat({ { t, t } }, u"/src/app"_s) });
    QCOMPARE(report.days[3].minutes, 1);
    QCOMPARE(report.days[3].hours[10], 1);
    QCOMPARE(report.days[3].hourParts[10], (std::vector<double>{ 1, 0 }));
    QCOMPARE(report.totalMinutes, 1);
    QCOMPARE(report.busiestHour, std::optional(10));
    QCOMPARE(report.longestDay, std::optional(report.days[3].date));
    QCOMPARE(report.projects.size(), std::size_t(1));
    QCOMPARE(report.projects[0].name, u"app"_s);
}

void TestWeekReport::spanIsSplitAtClockHours()
{
    // With the extra minute the span runs from 10:59:30 to 11:01:10. The cut at 11:00 leaves 30 s
    // in hour 10 and 70 s in hour 11.
    const WeekReport report = build({ chat({ { at(2, "10:59:30"), at(2, "11:00:10") } }) });
    const WeekReport::Day& day = report.days[2];
    // A chat without a root still takes a project slot of its own, which is why the time stands in
    // the first entry and the rest entry is 0.
    QCOMPARE(day.hourParts[10], (std::vector<double>{ 0.5, 0 }));
    QCOMPARE(day.hourParts[11], (std::vector<double>{ 70.0 / 60, 0 }));
    QCOMPARE(day.hours[10], 1); // 0.5 rounds away from zero
    QCOMPARE(day.hours[11], 1);
    // Minutes are rounded from the exact sum, not added up from rounded hours: 100 s is 1.67
    // minutes, which gives 2.
    QCOMPARE(day.minutes, 2); // 100 s
    // Vectors of doubles are compared with ==, without the tolerance QCOMPARE has for a single
    // double, so the expected value is added up from the same two pieces as the hours.
    QCOMPARE(day.parts, (std::vector<double>{ 0.5 + 70.0 / 60, 0 }));
}

void TestWeekReport::extraMinuteStopsAtTheWindowEnd()
{
    // The extra minute would reach 00:00:50 on the day after the window. Cut at midnight, 23:59:00
    // to 24:00:00 remains, which is exactly 1 minute.
    const WeekReport report = build({ chat({ { at(6, "23:59:00"), at(6, "23:59:50") } }) });
    QCOMPARE(report.days[6].hourParts[23], (std::vector<double>{ 1.0, 0 }));
}

void TestWeekReport::extraMinuteRunsIntoTheNextDay()
{
    // The same times as on the last day, but here another day of the window follows: 60 s stay in
    // hour 23 and the remaining 50 s open hour 0 of the next day, where 0.83 rounds to 1.
    const WeekReport report = build({ chat({ { at(4, "23:59:00"), at(4, "23:59:50") } }) });
    QCOMPARE(report.days[4].hourParts[23], (std::vector<double>{ 1.0, 0 }));
    QCOMPARE(report.days[5].hourParts[0], (std::vector<double>{ 50.0 / 60, 0 }));
    QCOMPARE(report.days[5].minutes, 1);
}

// Three chats cover the same 30 minutes (29 plus the extra one). The total, the day and each
// project count time covered by several chats once, while each chat keeps its full 30. The minutes
// of chats or projects can therefore add up to more than the total.
void TestWeekReport::overlapCountsOnceForDaysAndProjects()
{
    const double s = at(1, "09:00:00"), e = at(1, "09:29:00");
    const WeekReport report = build({ chat({ { s, e } }, u"/src/app"_s, u"One"_s),
        chat({ { s, e } }, u"/src/app"_s, u"Two"_s), chat({ { s, e } }, u"/src/web"_s, u"Three"_s) });
    QCOMPARE(report.totalMinutes, 30);
    QCOMPARE(report.days[1].minutes, 30);
    QCOMPARE(report.projects.size(), std::size_t(2));
    QCOMPARE(report.projects[0].name, u"app"_s); // tie: root order
    QCOMPARE(report.projects[0].minutes, 30);
    QCOMPARE(report.projects[1].minutes, 30);
    QCOMPARE(report.chats.size(), std::size_t(3));
    for (const WeekReport::Chat& c : report.chats)
        QCOMPARE(c.minutes, 30);
    // Equal minutes and tokens: by title.
    QCOMPARE(report.chats[0].title, std::optional(u"One"_s));
    // A chat's project is an index into report.projects, here 0 for app and 1 for web.
    QCOMPARE(report.chats[0].project, std::optional(0));
    QCOMPARE(report.chats[1].title, std::optional(u"Three"_s));
    QCOMPARE(report.chats[1].project, std::optional(1));
    QCOMPARE(report.chats[2].project, std::optional(0));
}

void TestWeekReport::chatRoundingToZeroIsNotListed()
{
    // A span of 1 s before the end: 1 s + the extra minute cut to what is left of the window (29 s) = 0.5
    // min.
    TranscriptFile brief = chat({ { at(6, "23:59:30"), at(6, "23:59:31") } }, std::nullopt, u"Brief"_s);
    brief.messages = { at(6, "23:59:30") };
    // Tokens are keyed by quarter hour: the seconds since 1970 divided by 900 and rounded down.
    brief.tokens = { { qint64(at(6, "23:59:30")) / 900, 50 } };
    TranscriptFile tiny = chat({ { at(6, "23:59:45"), at(6, "23:59:45") } }, std::nullopt, u"Tiny"_s);
    tiny.messages = { at(6, "23:59:45") };
    tiny.tokens = { { qint64(at(6, "23:59:45")) / 900, 7 } };
    const WeekReport report = build({ brief, tiny });
    // 15 s is 0.25 min: not listed, and its tokens are not in the day's or the week's figures.
    QCOMPARE(report.days[6].chats.size(), std::size_t(1));
    QCOMPARE(report.days[6].chats[0].title, std::optional(u"Brief"_s));
    QCOMPARE(report.days[6].tokens, qint64(50));
    QCOMPARE(report.tokens, qint64(50));
    // Prompts are counted apart from the list of chats, so the prompt of the chat left out is
    // still included here, unlike its tokens.
    QCOMPARE(report.days[6].messages, 2);
    QCOMPARE(report.messages, 2);
    QCOMPARE(report.wordiest->title, std::optional(u"Brief"_s));
}

// Three projects at most are named. With 40, 30, 20 and 10 minutes for the four roots and 5 for
// the chat without a root, the last two fall into the rest: 10 + 5 = 15.
void TestWeekReport::fourProjectsNameThree()
{
    const WeekReport report = build({ chat({ { at(0, "09:00"), at(0, "09:39") } }, u"/p/a"_s),
        chat({ { at(0, "11:00"), at(0, "11:29") } }, u"/p/b"_s),
        chat({ { at(0, "13:00"), at(0, "13:19") } }, u"/p/c"_s),
        chat({ { at(0, "15:00"), at(0, "15:09") } }, u"/p/d"_s),
        chat({ { at(0, "17:00"), at(0, "17:04") } }) });
    QCOMPARE(report.projects.size(), std::size_t(3));
    QCOMPARE(report.projects[0].minutes, 40);
    QCOMPARE(report.projects[2].name, u"c"_s);
    QCOMPARE(report.days[0].parts, (std::vector<double>{ 40, 30, 20, 15 }));
    // The hours use the same slots as the whole day, so the time of the fourth project at 15:00
    // goes into the last entry although it is the only activity in that hour.
    QCOMPARE(report.days[0].hourParts[15], (std::vector<double>{ 0, 0, 0, 10 }));
    QCOMPARE(report.days[0].hourParts[17], (std::vector<double>{ 0, 0, 0, 5 }));
    QCOMPARE(report.otherMinutes, 15);
    QCOMPARE(report.totalMinutes, 105);
    QCOMPARE(
        (std::vector<int>{ report.projects[0].color, report.projects[1].color, report.projects[2].color }),
        (std::vector<int>{ 0, 1, 2 }));
}

void TestWeekReport::tiesAreBrokenByRootAndTitle()
{
    const double s = at(2, "09:00"), e = at(2, "09:09");
    const double later = at(2, "12:00"), laterEnd = at(2, "12:09");
    // Equal in title, root and minutes to the other chat named B; only the ten tokens can lift it
    // to the top of the list.
    TranscriptFile wordy = chat({ { later, laterEnd } }, u"/p/b"_s, u"B"_s);
    wordy.tokens = { { qint64(later) / 900, 10 } };
    const WeekReport report = build({ chat({ { s, e } }, u"/p/b"_s, u"B"_s),
        chat({ { later, laterEnd } }, u"/p/a"_s, u"A"_s), chat({ { s, e } }, u"/p/a"_s), wordy });
    // Both projects have 10 + 10 = 20 minutes (their chats do not overlap): ranked by root.
    QCOMPARE(report.projects[0].name, u"a"_s);
    // Equal minutes: more tokens first, then by title with the untitled chat first.
    QCOMPARE(report.chats.size(), std::size_t(4));
    QCOMPARE(report.chats[0].tokens, qint64(10));
    QCOMPARE(report.chats[1].title, std::optional<QString>());
    QCOMPARE(report.chats[2].title, std::optional(u"A"_s));
    QCOMPARE(report.chats[3].title, std::optional(u"B"_s));
}

// The averages are divided by the days from the first active one up to today, unless there is
// older activity; then the whole week of seven days counts.
void TestWeekReport::divisorCountsFromTheFirstActiveDay()
{
    // 30 minutes on day 4 (two days before today): three days count.
    const std::vector<TranscriptFile> files{ chat({ { at(4, "09:00"), at(4, "09:29") } }) };
    QCOMPARE(build(files).averageMinutes, 10);
    QCOMPARE(build(files, true).averageMinutes, 4); // 30 / 7
    TranscriptFile prompts = files.front();
    prompts.messages = { at(4, "09:00"), at(4, "09:01"), at(4, "09:02"), at(4, "09:03") };
    // 4 prompts over three days are 1.33, rounded to 1.
    QCOMPARE(build({ prompts }).averageMessages, 1); // 4 / 3
}

// Both chats last 10 minutes, so hours 8 and 14 are equal, and so are days 1 and 3. The lower hour
// and the earlier day win, even though the chat in hour 8 comes second in the list and later in
// the week.
void TestWeekReport::firstOfEqualMaxima()
{
    const WeekReport report = build(
        { chat({ { at(1, "14:00"), at(1, "14:09") } }), chat({ { at(3, "08:00"), at(3, "08:09") } }) });
    QCOMPARE(report.busiestHour, std::optional(8));
    QCOMPARE(report.longestDay, std::optional(report.days[1].date));
}

void TestWeekReport::tokensAndPromptsByDay()
{
    TranscriptFile file = chat({ { at(2, "23:50"), at(3, "00:10") } }, std::nullopt, u"Night"_s);
    // Two prompts lie just outside: one a second before the window starts, and one at 23:59 plus
    // 61 s, which is 00:00:01 after it ends.
    file.messages = { at(2, "23:50"), at(3, "00:05"), at(0, "00:00") - 1, at(6, "23:59") + 61 };
    // The span crosses midnight, but tokens go to days by the start of their quarter hour: 23:45
    // belongs to day 2 and 00:00 to day 3.
    file.tokens = { { qint64(at(2, "23:45")) / 900, 100 }, { qint64(at(3, "00:00")) / 900, 5 } };
    const WeekReport report = build({ file });
    QCOMPARE(report.days[2].messages, 1);
    QCOMPARE(report.days[3].messages, 1);
    QCOMPARE(report.messages, 2); // before and after the window are not counted
    QCOMPARE(report.days[2].tokens, qint64(100));
    QCOMPARE(report.days[3].tokens, qint64(5));
    QCOMPARE(report.tokens, qint64(105));
    QCOMPARE(report.wordiest->tokens, qint64(105));
}

void TestWeekReport::spansAreClippedToTheWindow()
{
    // The hour before the window is dropped, and 00:00 to 00:09 plus the extra minute gives 10.
    const WeekReport report = build({ chat({ { at(0, "00:00") - 3600, at(0, "00:09") } }) });
    QCOMPARE(report.days[0].minutes, 10);
    // A span that ends exactly at the window's start is a moment there.
    const WeekReport edge = build({ chat({ { at(0, "00:00") - 100, at(0, "00:00") } }) });
    QCOMPARE(edge.days[0].hourParts[0], (std::vector<double>{ 1, 0 }));
    // The extra minute does not pull a span into the window. This one ends a second too early, and
    // although its extra minute would reach 59 s past the start, nothing is counted.
    const WeekReport outside = build({ chat({ { at(0, "00:00") - 3600, at(0, "00:00") - 1 } }) });
    QCOMPARE(outside.totalMinutes, 0);
    QVERIFY(outside.chats.empty());
}

void TestWeekReport::weekInIstanbul()
{
    // Istanbul keeps +03:00 all year: every day is 24 hours, every hour 60 minutes.
    const WeekReport report = build({ chat({ { at(0, "00:00"), at(6, "23:59") } }) });
    for (const WeekReport::Day& day : report.days) {
        QCOMPARE(day.minutes, 24 * 60);
        for (int hour : day.hours)
            QCOMPARE(hour, 60);
    }
    QCOMPARE(report.days[1].date.toSecsSinceEpoch() - report.days[0].date.toSecsSinceEpoch(), qint64(86400));
    QCOMPARE(report.days[6].date, QDateTime(QDate(2025, 6, 8), QTime(0, 0), m_zone));
}

void TestWeekReport::springForwardInNewYork()
{
    // 9 March 2025: clocks go from 02:00 to 03:00.
    m_zone = QTimeZone("America/New_York");
    m_now = QDateTime(QDate(2025, 3, 12), QTime(12, 0), m_zone);
    // Built from a date and time of its own because it lies on the day of the change. Adding
    // seconds afterwards measures elapsed time, so the end lands on the new clock without any
    // correction.
    const double start = double(QDateTime(QDate(2025, 3, 9), QTime(1, 30), m_zone).toSecsSinceEpoch());
    const WeekReport report = build({ chat({ { start, start + 3600 - 60 } }) }); // 01:30 EST to 03:29 EDT
    const WeekReport::Day& day = report.days[3];
    QCOMPARE(day.date, QDateTime(QDate(2025, 3, 9), QTime(0, 0), m_zone));
    // The hour really worked is split by the clock: 30 minutes before 02:00 and 30 from 03:00 on.
    // Hour 2 does not exist on this day and has to stay 0.
    QCOMPARE(day.hourParts[1], (std::vector<double>{ 30, 0 }));
    QCOMPARE(day.hourParts[2], (std::vector<double>{ 0, 0 }));
    QCOMPARE(day.hourParts[3], (std::vector<double>{ 30, 0 }));
    QCOMPARE(day.minutes, 60);
    // The short day starts 23 hours before the next.
    QCOMPARE(report.days[4].date.toSecsSinceEpoch() - day.date.toSecsSinceEpoch(), qint64(23 * 3600));
    // A whole day of work fills 23 hours.
    const WeekReport whole = build({ chat(
        { { double(day.date.toSecsSinceEpoch()), double(report.days[4].date.toSecsSinceEpoch()) - 60 } }) });
    QCOMPARE(whole.days[3].minutes, 23 * 60);
    QCOMPARE(whole.days[3].hours[2], 0);
}

void TestWeekReport::fallBackInNewYork()
{
    // 2 November 2025: clocks go from 02:00 back to 01:00, so the hour from 1 to 2 happens twice.
    m_zone = QTimeZone("America/New_York");
    m_now = QDateTime(QDate(2025, 11, 5), QTime(12, 0), m_zone);
    const double start = double(QDateTime(QDate(2025, 11, 2), QTime(0, 30), m_zone).toSecsSinceEpoch());
    const WeekReport report = build({ chat({ { start, start + 3 * 3600 - 60 } }) }); // 00:30 EDT to 02:29 EST
    const WeekReport::Day& day = report.days[3];
    QCOMPARE(day.hourParts[0], (std::vector<double>{ 30, 0 }));
    // Both passes of the repeated hour fall into the same slot, so hour 1 can hold 120 minutes; a
    // limit of 60 for each hour would be wrong. The sum is 30 + 120 + 30 = 180.
    QCOMPARE(day.hourParts[1], (std::vector<double>{ 120, 0 }));
    QCOMPARE(day.hourParts[2], (std::vector<double>{ 30, 0 }));
    QCOMPARE(day.minutes, 180);
    QCOMPARE(report.days[4].date.toSecsSinceEpoch() - day.date.toSecsSinceEpoch(), qint64(25 * 3600));
    QCOMPARE(report.busiestHour, std::optional(1));
}

// Takes the whole way from transcript files through TranscriptActivity to the report, and compares
// with a report written out by hand. The lines mix real prompts, tool results, repeated messages
// and titles, so that each rule of the reader shows up in a number below.
void TestWeekReport::fixedCorpus()
{
    // Two transcripts of one project and one of another, read from files, give this report.
    QTemporaryDir home;
    const QString projects = home.filePath(u".claude/projects"_s);
    QVERIFY(QDir().mkpath(projects + "/-home-ann-src-app"_L1));
    QVERIFY(QDir().mkpath(projects + "/-home-ann-src-web"_L1));
    const auto put = [&](const QString& path, const QByteArray& text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // Sets the access and modification times to a minute before m_now. Otherwise the files
        // would carry the time of the test run, far from the week being reported.
        const struct utimbuf times
        {
            m_now.toSecsSinceEpoch() - 60, m_now.toSecsSinceEpoch() - 60
        };
        QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
    };
    // Times in UTC; Istanbul is three hours ahead. Thursday 5 June is day 3.
    put(projects + "/-home-ann-src-app/s1.jsonl"_L1,
        R"({"type":"file-history-snapshot","messageId":"m","snapshot":{}}
{"parentUuid":null,"isSidechain":false,"cwd":"/home/ann/src/app","sessionId":"s1","type":"user","message":{"role":"user","content":"Fix the login bug"},"uuid":"u1","timestamp":"2025-06-05T07:20:00.123Z"}
{"parentUuid":"u1","cwd":"/home/ann/src/app","message":{"id":"msg_01","role":"assistant","content":[{"type":"text","text":"On it."}],"usage":{"input_tokens":12,"output_tokens":340}},"type":"assistant","uuid":"a1","timestamp":"2025-06-05T07:20:09Z"}
{"parentUuid":"a1","cwd":"/home/ann/src/app","message":{"id":"msg_01","role":"assistant","content":[{"type":"tool_use","id":"t1"}],"usage":{"input_tokens":12,"output_tokens":340}},"type":"assistant","uuid":"a2","timestamp":"2025-06-05T07:20:10Z"}
{"parentUuid":"a2","cwd":"/home/ann/src/app","type":"user","message":{"role":"user","content":[{"tool_use_id":"t1","type":"tool_result","content":"ok"}]},"uuid":"u2","timestamp":"2025-06-05T07:24:00Z"}
{"parentUuid":"u2","cwd":"/home/ann/src/app","message":{"id":"msg_01","usage":{"output_tokens":340}},"type":"assistant","uuid":"a4","timestamp":"2025-06-05T07:29:00Z"}
{"type":"custom-title","customTitle":"Login bug","sessionId":"s1"}
{"type":"ai-title","aiTitle":"Fixing the login flow","sessionId":"s1"}
{"type":"last-prompt","lastPrompt":"Fix the login bug","sessionId":"s1"}
{"parentUuid":"u2","cwd":"/home/ann/src/app","type":"user","message":{"role":"user","content":"Now the tests"},"uuid":"u3","timestamp":"2025-06-07T18:00:00Z"}
{"parentUuid":"u3","cwd":"/home/ann/src/app","message":{"id":"msg_02","usage":{"output_tokens":1000}},"type":"assistant","uuid":"a3","timestamp":"2025-06-07T18:04:00Z"}
)");
    // Overlaps s1 by a few minutes in the same project, so Thursday tests that shared time is
    // counted once. Its tool result at 07:30 joins the lines before and after it into one span.
    put(projects + "/-home-ann-src-app/s2.jsonl"_L1,
        R"({"cwd":"/home/ann/src/app","type":"user","message":{"content":"Review it"},"timestamp":"2025-06-05T07:25:00Z"}
{"cwd":"/home/ann/src/app","type":"user","message":{"content":[{"type":"tool_result","content":"x"}]},"timestamp":"2025-06-05T07:30:00Z"}
{"cwd":"/home/ann/src/app","message":{"id":"msg_03","usage":{"output_tokens":20}},"type":"assistant","timestamp":"2025-06-05T07:34:00Z"}
{"type":"ai-title","aiTitle":"Review","sessionId":"s2"}
)");
    // The meta line is not counted as a prompt, yet its time starts the span: 09:00 to 09:04 plus
    // one minute is 5. With no title line, the chat stays untitled.
    put(projects + "/-home-ann-src-web/s3.jsonl"_L1,
        R"({"cwd":"/home/ann/src/web","type":"user","isMeta":true,"message":{"content":"<command-name>/init"},"timestamp":"2025-06-08T06:00:00Z"}
{"cwd":"/home/ann/src/web","message":{"id":"msg_04","usage":{"output_tokens":5}},"type":"assistant","timestamp":"2025-06-08T06:04:00Z"}
)");
    ThreadExecutor executor;
    TranscriptActivity reader(m_settings, executor, projects);
    const auto report = reader.reportNow(0, m_now, ReportCalendar(m_zone));
    QVERIFY(report);

    WeekReport expected;
    const auto date = [&](int day) { return QDateTime(QDate(2025, 6, 2 + day), QTime(0, 0), m_zone); };
    for (int d = 0; d < 7; ++d) {
        WeekReport::Day day;
        day.date = date(d);
        // Three entries: app, web and the rest. Days without activity have them too, filled with
        // zeros.
        day.parts = { 0, 0, 0 };
        for (auto& parts : day.hourParts)
            parts = { 0, 0, 0 };
        expected.days.push_back(day);
    }
    // Thursday 10:20–10:29 and 10:25–10:34 (the same project): 10:20 to 10:35 once, 15 minutes.
    WeekReport::Day& thursday = expected.days[3];
    thursday.minutes = 15;
    thursday.parts = { 15, 0, 0 };
    thursday.hours[10] = 15;
    thursday.hourParts[10] = { 15, 0, 0 };
    thursday.messages = 2;
    thursday.tokens = 360;
    // The values of a chat are title, project index, minutes, prompts and tokens. Each has 10
    // minutes, which together exceed the 15 of the day because the chats overlap.
    thursday.chats = { { u"Review"_s, 0, 10, 1, 20 }, { u"Login bug"_s, 0, 10, 1, 340 } };
    std::swap(thursday.chats[0], thursday.chats[1]); // equal minutes: more tokens first
    thursday.wordiest = thursday.chats[0];
    // Saturday 21:00–21:04 plus the extra minute.
    WeekReport::Day& saturday = expected.days[5];
    saturday.minutes = 5;
    saturday.parts = { 5, 0, 0 };
    saturday.hours[21] = 5;
    saturday.hourParts[21] = { 5, 0, 0 };
    saturday.messages = 1;
    saturday.tokens = 1000;
    saturday.chats = { { u"Login bug"_s, 0, 5, 1, 1000 } };
    saturday.wordiest = saturday.chats[0];
    // Sunday 09:00–09:04 in web; a command line is no prompt.
    WeekReport::Day& sunday = expected.days[6];
    sunday.minutes = 5;
    sunday.parts = { 0, 5, 0 };
    sunday.hours[9] = 5;
    sunday.hourParts[9] = { 0, 5, 0 };
    sunday.tokens = 5;
    sunday.chats = { { std::nullopt, 1, 5, 0, 5 } };
    sunday.wordiest = sunday.chats[0];

    // Name, minutes and colour: app has 15 on Thursday and 5 on Saturday.
    expected.projects = { { u"app"_s, 20, 0 }, { u"web"_s, 5, 1 } };
    expected.totalMinutes = 25;
    // 25 / 4 is 6.25, rounded to 6. The 3 prompts over the same four days give 0.75, rounded to 1.
    expected.averageMinutes = 6; // over the four days since Thursday
    expected.busiestHour = 10;
    expected.longestDay = date(3);
    expected.hours[10] = 15;
    expected.hours[21] = 5;
    expected.hours[9] = 5;
    expected.messages = 3;
    expected.averageMessages = 1;
    expected.tokens = 1365;
    // The week joins the days of a chat: Login bug has 10 + 5 minutes, 2 prompts and 340 + 1000
    // tokens.
    expected.chats
        = { { u"Login bug"_s, 0, 15, 2, 1340 }, { u"Review"_s, 0, 10, 1, 20 }, { std::nullopt, 1, 5, 0, 5 } };
    expected.wordiest = expected.chats[0];
    expected.hasOlder = false;
    // Field by field first, so that a failure names the value that differs. The comparison of the
    // whole day then covers what is not listed, such as the date and the wordiest chat.
    for (std::size_t d = 0; d < 7; ++d) {
        const WeekReport::Day& got = report->days[d];
        const WeekReport::Day& want = expected.days[d];
        QCOMPARE(got.minutes, want.minutes);
        QCOMPARE(got.parts, want.parts);
        QCOMPARE(got.hours, want.hours);
        QCOMPARE(got.hourParts, want.hourParts);
        QCOMPARE(got.messages, want.messages);
        QCOMPARE(got.tokens, want.tokens);
        QCOMPARE(got.chats.size(), want.chats.size());
        for (std::size_t c = 0; c < got.chats.size(); ++c) {
            QCOMPARE(got.chats[c].title, want.chats[c].title);
            QCOMPARE(got.chats[c].minutes, want.chats[c].minutes);
            QCOMPARE(got.chats[c].tokens, want.chats[c].tokens);
            QCOMPARE(got.chats[c], want.chats[c]);
        }
        QCOMPARE(got, want);
    }
    QCOMPARE(*report, expected);
    QCOMPARE(total(report->days[3].parts), 15.0);
}

// Splitting the work into shares must not change the result, whatever order the jobs finish in.
// The same files are reported once in a single call and once from shares made by several threads,
// and the two reports have to be equal.
void TestWeekReport::sharesOnThreadsGiveTheSameReport()
{
    // Many chats over a few projects, with equal minutes and tokens among them, the projects' spans
    // overlapping and some chats outside the window.
    std::mt19937 random(7);
    const auto between = [&](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
    const std::vector<std::optional<QString>> roots{ std::nullopt, u"/home/ann/src/app"_s,
        u"/home/ann/src/web"_s, u"/home/ann/src/api"_s, u"/home/ann/src/docs"_s, u""_s };
    std::vector<TranscriptFile> files;
    for (int i = 0; i < 60; ++i) {
        std::vector<ActiveSpan> spans;
        const int day = between(-2, 7);
        double t = at(0, "00:00") + day * 86400.0 + between(0, 86400);
        // Zero rounds are possible, which leaves a file without any spans.
        for (int k = between(0, 6); k > 0; --k) {
            const double length = between(0, 3) * 600.0;
            spans.push_back({ t, t + length });
            t += length + between(60, 3600);
        }
        TranscriptFile file = chat(std::move(spans), roots[std::size_t(i) % roots.size()],
            i % 4 ? std::optional<QString>(u"Chat %1"_s.arg(i % 9)) : std::nullopt);
        // Goes over the merged spans in the file, since the local vector has been moved away.
        // Prompts sit at span starts and tokens at span ends; the small choice of 0, 100 or 200
        // makes equal counts likely.
        for (const ActiveSpan& span : file.spans) {
            file.messages.push_back(span.start);
            file.tokens[qint64(span.end) / TranscriptFile::bucketWidth] += between(0, 2) * 100;
        }
        files.push_back(std::move(file));
    }
    const WeekReport serial = build(files);
    // Guards the test itself: the corpus has to produce activity and fill the chat list up to its
    // limit, or the comparison would say little about ranking and cutting off.
    QVERIFY(serial.totalMinutes > 0);
    QVERIFY(serial.chats.size() == WeekReport::listed);

    const ReportCalendar calendar(m_zone);
    const auto range = TranscriptActivity::window(0, m_now, calendar);
    const WeekWindow window(range->days, range->end, calendar);
    std::vector<const TranscriptFile*> pointers;
    for (const TranscriptFile& file : files)
        pointers.push_back(&file);
    // Jobs taken from the back by four threads, so that they run out of order and at once.
    const auto onThreads = [](std::size_t count, const std::function<void(std::size_t)>& job) {
        std::atomic<std::size_t> left = count;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                // left-- yields the old value, so n runs from count down to 1 and the job index is
                // n - 1. The counter is unsigned: once one thread has taken 0, the next gets a
                // huge number, which n <= count turns away.
                for (std::size_t n = left--; n > 0 && n <= count; n = left--)
                    job(n - 1);
            });
        }
        // Waiting here keeps the counter and the job alive for as long as a thread uses them, and
        // makes all results visible to the caller.
        for (std::thread& thread : threads)
            thread.join();
    };
    // Sized in advance, so each job writes only to its own element and no lock is needed. Share i
    // has to belong to file i, the same order as in pointers.
    std::vector<WeekReport::Share> shares(files.size());
    onThreads(files.size(), [&](std::size_t i) { shares[i] = WeekReport::share(files[i], window); });
    // Fresh settings, because the first build may have stored project colours in m_settings. Both
    // reports then choose colours from the same empty start.
    FakeSettings settings;
    const WeekReport parallel
        = WeekReport::build(pointers, shares, window, range->days, false, settings, onThreads);
    QCOMPARE(parallel, serial);
}

// The name is the last folder of the root. A trailing slash does not count, an empty root gives an
// empty name, and "/" has no last folder and keeps its slash.
void TestWeekReport::projectNames_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("name");
    QTest::newRow("path") << u"/home/ann/src/app"_s << u"app"_s;
    QTest::newRow("trailing slash") << u"/home/ann/src/app/"_s << u"app"_s;
    QTest::newRow("empty root") << QString() << QString();
    QTest::newRow("root folder") << u"/"_s << u"/"_s;
    QTest::newRow("relative") << u"app"_s << u"app"_s;
}

void TestWeekReport::projectNames()
{
    QFETCH(QString, root);
    QFETCH(QString, name);
    QCOMPARE(WeekReport::projectName(root), name);
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestWeekReport)
#include "tst_weekreport.moc"
