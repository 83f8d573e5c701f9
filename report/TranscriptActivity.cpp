#include "report/TranscriptActivity.h"

#include "platform/Executor.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/Settings.h"
#include "report/ActivityLine.h"
#include "report/ProjectColors.h"
#include "report/WorkTeam.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A transcript as the listing found it.
struct Item
{
    QString path;
    double modified = 0; // seconds since 1970
    quint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 changed = 0; // status change time, ns since 1970
};

qint64 nanoseconds(const timespec& time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool isTranscriptName(const char* name)
{
    const std::size_t length = std::strlen(name);
    constexpr std::string_view extension = ".jsonl";
    return length > extension.size() && std::string_view(name + length - extension.size()) == extension;
}

// The project folders of `projectsDir`; none when it cannot be listed.
std::vector<std::string> listFolders(const QString& projectsDir)
{
    std::vector<std::string> names;
    DIR* projects = ::opendir(QFile::encodeName(projectsDir).constData());
    if (!projects)
        return names;
    while (const dirent* entry = ::readdir(projects)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(projects);
    return names;
}

// Every *.jsonl in one project folder, appended to `items`; a folder that cannot be listed contributes
// nothing. Only regular files are taken: a pipe or device named like a transcript would block or never end.
void listTranscripts(const QString& projectsDir, const std::string& name, std::vector<Item>& items)
{
    const int folderFd
        = ::open(QFile::encodeName(projectsDir + u'/' + QFile::decodeName(name.c_str())).constData(),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR* folder = ::fdopendir(folderFd);
    if (!folder) {
        ::close(folderFd);
        return;
    }
    const QString folderPath = projectsDir + u'/' + QFile::decodeName(name.c_str()) + u'/';
    while (const dirent* file = ::readdir(folder)) {
        if (!isTranscriptName(file->d_name))
            continue;
        struct stat info
        {
        };
        if (::fstatat(folderFd, file->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        items.push_back({ folderPath + QFile::decodeName(file->d_name),
            double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9,
            quint64(std::max<off_t>(info.st_size, 0)), quint64(info.st_dev), quint64(info.st_ino),
            nanoseconds(info.st_ctim) });
    }
    ::closedir(folder);
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
}

// Every transcript of `projectsDir` in the order of their paths, listed folder by folder on all threads of
// `team`: the listing costs a file status per transcript, which adds up over thousands of them.
std::vector<Item> listAll(const QString& projectsDir, WorkTeam& team)
{
    const std::vector<std::string> folders = listFolders(projectsDir);
    std::vector<std::vector<Item>> found(folders.size());
    team.run(folders.size(),
        [&](std::size_t, std::size_t i) { listTranscripts(projectsDir, folders[i], found[i]); });
    // Every path of a folder starts with its name and a slash, which no other folder's name and slash
    // starts with, so the folders in that order give all paths in order.
    std::vector<std::pair<QString, std::size_t>> order;
    order.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i)
        order.emplace_back(QFile::decodeName(folders[i].c_str()) + u'/', i);
    std::sort(order.begin(), order.end());
    std::size_t count = 0;
    for (const std::vector<Item>& items : found)
        count += items.size();
    std::vector<Item> items;
    items.reserve(count);
    for (const auto& [name, i] : order)
        std::move(found[i].begin(), found[i].end(), std::back_inserter(items));
    return items;
}

// The read buffer of a thread: one chunk, plus an incomplete line carried over, plus the parser's padding.
// Kept from transcript to transcript, so that a report does not fault in fresh memory for every file.
class Buffer
{
public:
    char* data() { return m_data.get(); }
    std::size_t capacity() const { return m_capacity; }

    void reserve(std::size_t needed, std::size_t used)
    {
        if (needed <= m_capacity)
            return;
        const std::size_t capacity = std::max(needed, m_capacity * 2);
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (used)
            std::memcpy(data.get(), m_data.get(), used);
        m_data = std::move(data);
        m_capacity = capacity;
    }

    // After a transcript with a huge line, the memory goes back; true when it did.
    bool trim()
    {
        constexpr std::size_t kept = std::size_t(1) << 20;
        if (m_capacity <= kept)
            return false;
        m_data.reset();
        m_capacity = 0;
        return true;
    }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
};

// Whether the file still holds, just before the entry's offset, the bytes that were consumed last.
bool tailStillThere(const RegularFile& opened, const TranscriptFile& file)
{
    const std::size_t length = file.tail.size();
    if (file.offset == 0 || length == 0)
        return true;
    if (length > file.offset)
        return false;
    char bytes[TranscriptFile::tailSize];
    return opened.readAt(bytes, qint64(length), qint64(file.offset - length)) == qint64(length)
        && std::memcmp(bytes, file.tail.data(), length) == 0;
}

// Keeps the last tailSize bytes of what was consumed, `consumed` bytes from `data` on just now.
void keepTail(std::string& tail, const char* data, std::size_t consumed)
{
    constexpr std::size_t size = TranscriptFile::tailSize;
    if (consumed >= size) {
        tail.assign(data + consumed - size, size);
        return;
    }
    tail.append(data, consumed);
    if (tail.size() > size)
        tail.erase(0, tail.size() - size);
}

double seconds(const QDateTime& moment)
{
    return double(moment.toMSecsSinceEpoch()) / 1000;
}

} // namespace

// The working memory of one reading thread.
struct TranscriptActivity::Reader
{
    Buffer buffer;
    ActivityLine::Parser parser;
    bool shrunk = false; // memory of a huge line was given back
};

struct TranscriptActivity::Life
{
    std::mutex lock;
    std::condition_variable idle;
    bool closed = false; // guarded by lock
    int running = 0; // guarded by lock
};

const QString TranscriptActivity::workerPool = u"TranscriptActivity"_s;
const QString TranscriptActivity::readerPool = u"TranscriptActivity readers"_s;

TranscriptActivity::TranscriptActivity(
    Settings& settings, Executor& executor, QString projectsDir, int readers)
    : m_settings(settings)
    , m_executor(executor)
    , m_projectsDir(std::move(projectsDir))
    , m_helpers(std::size_t(std::max(1, readers > 0 ? readers : QThread::idealThreadCount()) - 1))
    , m_life(std::make_shared<Life>())
{
    m_executor.setPoolLimit(workerPool, 1);
    // With the caller, one reading thread per core.
    m_executor.setPoolLimit(readerPool, std::max(1, QThread::idealThreadCount() - 1));
}

TranscriptActivity::~TranscriptActivity()
{
    // A report that has started finishes first; one still queued finds the reader gone.
    std::unique_lock guard(m_life->lock);
    m_life->closed = true;
    m_life->idle.wait(guard, [this] { return m_life->running == 0; });
}

void TranscriptActivity::report(
    int back, const QDateTime& now, const ReportCalendar& calendar, QObject* context, Done done)
{
    m_executor.detachedThenMain(workerPool, context,
        [this, life = m_life, back, now, calendar, done = std::move(done)]() -> std::function<void()> {
            {
                std::lock_guard guard(life->lock);
                if (life->closed)
                    return {};
                ++life->running;
            }
            std::optional<WeekReport> result = reportNow(back, now, calendar);
            {
                std::lock_guard guard(life->lock);
                --life->running;
            }
            life->idle.notify_all();
            return [done, result = std::move(result)] { done(result); };
        });
}

std::optional<WeekReport> TranscriptActivity::reportNow(
    int back, const QDateTime& now, const ReportCalendar& calendar)
{
    std::lock_guard serial(m_serial);
    std::optional<WeekReport> report = build(back, now, calendar);
    // Memory freed by the reading threads stays in the allocator's per-thread pools, which after a huge line
    // can hold tens of megabytes each; it goes back to the system in the background once the report is
    // built (trimming holds the allocator's locks, which would stall the builder).
#if defined(__GLIBC__)
    if (std::exchange(m_trim, false))
        m_executor.detached(readerPool, [] { ::malloc_trim(0); });
#endif
    return report;
}

void TranscriptActivity::readAll(WorkTeam& team, std::vector<Read>& reads,
    const std::vector<const File*>& files, std::vector<WeekReport::Share>& shares, const WeekWindow& window)
{
    // Transcripts are independent, so a report reads them side by side; the largest go first so that no
    // thread is left with a long one at the end. Each works out its share of the report while its entry is
    // at hand; the entries not read come last.
    std::sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) { return a.bytes > b.bytes; });
    std::vector<bool> read(files.size(), false);
    for (const Read& entry : reads)
        read[entry.index] = true;
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!read[i])
            rest.push_back(i);
    }
    // Each thread keeps its working memory from report to report: memory allocated anew every time ends up
    // held in the allocator's per-thread pools, which costs more than keeping it.
    while (m_readerMemory.size() < team.workers())
        m_readerMemory.push_back(std::make_unique<Reader>());
    team.run(reads.size() + rest.size(), [&](std::size_t worker, std::size_t job) {
        if (job < reads.size()) {
            Read& entry = reads[job];
            TranscriptActivity::read(*m_readerMemory[worker], entry.path, *entry.file);
            shares[entry.index] = WeekReport::share(*entry.file, window);
        } else {
            const std::size_t i = rest[job - reads.size()];
            shares[i] = WeekReport::share(*files[i], window);
        }
    });

    for (const auto& reader : m_readerMemory)
        m_trim = (reader->parser.shrunk() | std::exchange(reader->shrunk, false)) || m_trim;
}

std::optional<TranscriptActivity::Window> TranscriptActivity::window(
    int back, const QDateTime& now, const ReportCalendar& calendar)
{
    const QDateTime today = calendar.startOfDay(now);
    Window window;
    // Each day from its own midnight: when today starts later (its midnight skipped by the clocks), the same
    // clock time on the other days would cut their first hour off.
    for (int i = 0; i < 7; ++i) {
        if (auto day = calendar.addingDays(today, i - 6 - 7 * back))
            window.days.push_back(calendar.startOfDay(*day));
    }
    if (window.days.empty())
        return std::nullopt;
    const std::optional<QDateTime> end = calendar.addingDays(window.days.back(), 1);
    if (!end)
        return std::nullopt;
    window.end = calendar.startOfDay(*end);
    return window;
}

std::optional<WeekReport> TranscriptActivity::build(
    int back, const QDateTime& now, const ReportCalendar& calendar)
{
    m_reads = 0;
    const std::optional<Window> range = window(back, now, calendar);
    if (!range)
        return std::nullopt;
    const std::vector<QDateTime>& days = range->days;
    const double start = seconds(days.front());

    bool older = false;
    bool changed = false;
    // One team of threads for all steps of the report.
    WorkTeam team(m_executor, readerPool, m_helpers);
    std::vector<Item> items = listAll(m_projectsDir, team);
    // The listing and the cache are both in the order of the paths, so one walk through both finds each
    // transcript's entry, adds the new ones and drops those of transcripts that are gone (older ones stay).
    std::vector<Read> reads;
    auto entry = m_files.begin();
    for (Item& item : items) {
        while (entry != m_files.end() && entry->first < item.path) {
            entry = m_files.erase(entry);
            changed = true;
        }
        const bool cached = entry != m_files.end() && entry->first == item.path;
        if (item.modified < start) {
            older = true;
            if (cached)
                ++entry;
            continue;
        }
        if (!cached) {
            entry = m_files.try_emplace(entry, item.path);
            changed = true;
        }
        File& file = entry->second;
        ++entry;
        // Another file under the name, or shorter than what was read: the transcript was replaced or
        // truncated, so it starts over.
        const bool replaced = file.inode != 0 && (file.device != item.device || file.inode != item.inode);
        if (replaced || item.size < file.offset) {
            file = File();
            changed = true;
        }
        file.device = item.device;
        file.inode = item.inode;
        // Written to since it was read while its size stayed: read() compares the tail before it reads on.
        const bool touched = file.offset > 0 && file.changed != item.changed;
        if (file.offset < item.size || touched)
            reads.push_back({ std::move(item.path), &file, item.size - file.offset });
        else if (!file.spans.empty() && file.spans.front().start < start)
            older = true;
    }
    while (entry != m_files.end()) {
        entry = m_files.erase(entry);
        changed = true;
    }

    // Nothing to read and nothing gone: the report is the last one, unless the window or the colour memory
    // moved.
    if (!changed && reads.empty() && m_last
        && m_last->inputs
            == Inputs{ days, range->end, calendar.zone().id(), older, m_settings.value(ProjectColors::key) })
        return m_last->report;

    std::vector<const File*> files;
    files.reserve(m_files.size());
    std::vector<std::pair<const File*, std::size_t>> indices;
    indices.reserve(m_files.size());
    for (const auto& [path, file] : m_files) {
        indices.emplace_back(&file, files.size());
        files.push_back(&file);
    }
    std::sort(indices.begin(), indices.end());
    for (Read& read : reads) {
        read.index = std::lower_bound(
            indices.begin(), indices.end(), std::pair<const File*, std::size_t>(read.file, 0))
                         ->second;
    }

    const WeekWindow frame(days, range->end, calendar);
    std::vector<WeekReport::Share> shares(files.size());
    readAll(team, reads, files, shares, frame);
    m_reads = int(reads.size());
    for (const Read& read : reads) {
        if (!read.file->spans.empty() && read.file->spans.front().start < start)
            older = true;
    }

    WeekReport report = WeekReport::build(files, shares, frame, days, older, m_settings,
        [&team](std::size_t count, const std::function<void(std::size_t)>& job) {
            team.run(count, [&job](std::size_t, std::size_t i) { job(i); });
        });
    m_last = Last{ { days, range->end, calendar.zone().id(), older, m_settings.value(ProjectColors::key) },
        report };
    return report;
}

void TranscriptActivity::read(const QString& path, File& file)
{
    Reader reader;
    read(reader, path, file);
}

void TranscriptActivity::read(Reader& reader, const QString& path, File& file)
{
    const RegularFile opened(path);
    if (!opened.isOpen())
        return;
    const struct stat& info = opened.info();
    // The bytes before the offset must be those that were read; a file replaced since the listing, or
    // rewritten in place, is read from its start.
    const bool replaced
        = file.inode != 0 && (file.device != quint64(info.st_dev) || file.inode != quint64(info.st_ino));
    if (replaced || !tailStillThere(opened, file))
        file = File();
    file.device = quint64(info.st_dev);
    file.inode = quint64(info.st_ino);
    file.changed = nanoseconds(info.st_ctim);

    Buffer& buffer = reader.buffer;
    std::vector<ActiveSpan> moments;
    std::size_t used = 0; // bytes in the buffer, from file.offset on
    std::size_t scanned = 0; // bytes of the buffer known to hold no newline
    for (;;) {
        buffer.reserve(used + chunkSize + ActivityLine::padding, used);
        const qint64 got = opened.readAt(buffer.data() + used, qint64(chunkSize), qint64(file.offset + used));
        if (got <= 0)
            break;
        used += std::size_t(got);
        // The parser may look at the padding past a line; it must be initialised memory.
        std::memset(buffer.data() + used, 0, ActivityLine::padding);

        char* const data = buffer.data();
        std::size_t lineStart = 0;
        while (const void* found = std::memchr(data + scanned, '\n', used - scanned)) {
            const std::size_t newline = std::size_t(static_cast<const char*>(found) - data);
            const std::size_t length = newline - lineStart;
            if (ActivityLine::wanted(data + lineStart, length))
                ActivityLine::read(reader.parser, data + lineStart, length, buffer.capacity() - lineStart,
                    path, file, moments);
            lineStart = newline + 1;
            scanned = lineStart;
        }
        scanned = used;
        if (lineStart > 0) {
            keepTail(file.tail, data, lineStart);
            file.offset += lineStart;
            used -= lineStart;
            scanned -= lineStart;
            std::memmove(data, data + lineStart, used);
        }
    }
    if (buffer.trim())
        reader.shrunk = true;

    if (!moments.empty()) {
        file.spans.insert(file.spans.end(), moments.begin(), moments.end());
        file.spans = ActiveSpan::merged(std::move(file.spans));
    }
}

int TranscriptActivity::weeksKept(const QString& claudeSettings)
{
    QFile file(claudeSettings);
    if (!file.open(QIODevice::ReadOnly))
        return defaultWeeksKept;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonValue days = document.object().value("cleanupPeriodDays"_L1);
    if (!document.isObject() || !days.isDouble())
        return defaultWeeksKept;
    const double value = std::trunc(days.toDouble());
    const qint64 n = std::isfinite(value) && std::fabs(value) < 9.2e18 ? qint64(value) : 0;
    return n > 6 ? int(std::min<qint64>(n / 7, std::numeric_limits<int>::max())) : 1;
}

int TranscriptActivity::weeksKept()
{
    return weeksKept(Paths::fromEnvironment().claudeSettings());
}
