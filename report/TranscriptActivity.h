#pragma once

#include "report/ActivityLine.h"
#include "report/ReportCalendar.h"
#include "report/TranscriptFile.h"
#include "report/TranscriptFiles.h"
#include "report/WeekReport.h"
#include "report/WeekWindow.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Executor;
class QObject;
class Settings;
class WorkTeam;

// Follows Claude Code's transcripts (~/.claude/projects/<folder>/*.jsonl) for the week report. Each
// transcript is read incrementally: a report reads only the complete lines appended since the previous one,
// so a refresh costs what the transcripts gained, not their history. The cache lives in memory for the whole
// run.
//
// A serial worker: its reports run one at a time, on a pool of the executor that runs one job at a time when
// asked asynchronously, so reading never blocks the interface and two reports never touch the cache at once.
class TranscriptActivity
{
public:
    using File = TranscriptFile;

    // Bytes read from a transcript at a time.
    static constexpr std::size_t chunkSize = 262144;
    // Weeks of history assumed when Claude Code's setting cannot be read.
    static constexpr int defaultWeeksKept = 4;

    // The executor's pools the reader works on: asynchronous reports, one at a time, and the threads that
    // help a report read.
    static const QString workerPool;
    static const QString readerPool;

    // `settings` keeps the project colours and must stay usable from the worker's thread (give the reader an
    // instance of its own). `executor` must outlive the reader. `projectsDir` is Claude Code's projects
    // folder. A report reads up to `readers` transcripts at once (0: one per core); its calls still run one
    // at a time.
    TranscriptActivity(Settings& settings, Executor& executor, QString projectsDir, int readers = 0);
    ~TranscriptActivity();

    TranscriptActivity(const TranscriptActivity&) = delete;
    TranscriptActivity& operator=(const TranscriptActivity&) = delete;

    using Done = std::function<void(std::optional<WeekReport>)>;
    // Builds the report on the worker and hands it to `done` on the thread of `context`; dropped when
    // `context` is gone by then, or when the reader is destroyed before the report starts. Call it on the
    // thread of `context`. `back` counts weeks before the one ending today.
    void report(int back, const QDateTime& now, const ReportCalendar& calendar, QObject* context, Done done);
    // The same on the caller's thread, serialised with the worker.
    std::optional<WeekReport> reportNow(int back, const QDateTime& now, const ReportCalendar& calendar);

    // The days of the report `back` weeks before the one ending today, and the start of the day after them;
    // nil when the calendar cannot produce them.
    struct Window
    {
        std::vector<QDateTime> days;
        QDateTime end;
    };
    static std::optional<Window> window(int back, const QDateTime& now, const ReportCalendar& calendar);

    // How many weeks of history Claude Code keeps, from "cleanupPeriodDays" in its settings file; read anew
    // on every call.
    static int weeksKept(const QString& claudeSettings);
    static int weeksKept();

    // Brings one transcript's entry up to date from its offset. Only complete lines are consumed.
    static void read(const QString& path, File& file);

    // The line rules, which live in ActivityLine.
    static void line(
        std::string_view bytes, const QString& path, File& file, std::vector<ActiveSpan>& moments)
    {
        ActivityLine::read(bytes, path, file, moments);
    }
    static std::optional<double> time(std::string_view text) { return ActivityLine::time(text); }
    static bool fromPerson(const ActivityLine::UserFacts& facts) { return ActivityLine::fromPerson(facts); }

    // Reads of transcripts in the last report; for tests and measurements.
    int readsInLastReport() const { return m_reads; }
    // The cached entries, keyed by path.
    const TranscriptFiles& files() const { return m_files; }

private:
    // The working memory of one reading thread, and the turns of lines too long for it alone.
    struct Reader;
    class LongLines;
    // False when the read stopped before a long line for want of a turn; the entry is then up to date to
    // just before that line.
    static bool read(Reader& reader, const QString& path, File& file);

    struct Read
    {
        const QString* path; // the entry's key
        File* file;
        quint64 bytes;
        std::size_t index = 0; // of the entry in `files` below
    };
    // Reads `reads` and works out the share of every entry of `files` in `window`, on all reading threads,
    // with the working memory in `readers` by worker (mapped here where missing). True when a transcript
    // read has activity before the window.
    bool readAll(WorkTeam& team, std::vector<std::unique_ptr<Reader>> readers, std::vector<Read>& reads,
        const std::vector<const File*>& files, std::vector<WeekReport::Share>& shares,
        const WeekWindow& window);
    std::optional<WeekReport> build(int back, const QDateTime& now, const ReportCalendar& calendar);

    Settings& m_settings;
    Executor& m_executor;
    const QString m_projectsDir;
    const std::size_t m_helpers; // threads that help a report read, besides its caller
    // Whether the reader still takes asynchronous reports, and how many of them are running.
    struct Life;
    const std::shared_ptr<Life> m_life;
    std::unique_ptr<LongLines> m_longLines;
    std::mutex m_serial;
    TranscriptFiles m_files;

    // What the last report was built from, to hand it out again while nothing changed.
    struct Inputs
    {
        std::vector<QDateTime> days;
        QDateTime end;
        QByteArray zone;
        bool older = false;
        QVariant colors;
        bool operator==(const Inputs&) const = default;
    };
    struct Last
    {
        Inputs inputs;
        WeekReport report;
    };
    std::optional<Last> m_last;
    int m_reads = 0;
    // What the last report leaves behind: its reading threads' working memory and the shares they worked
    // out. Given back once the report is handed out, with what the threads freed: unmapping the one and
    // freeing the many small blocks of the other (made by other threads, so cold in the caller's cache) cost
    // milliseconds the caller need not wait for.
    struct Spent
    {
        std::vector<std::unique_ptr<Reader>> readers;
        std::vector<WeekReport::Share> shares;
    };
    Spent m_spent;
};
