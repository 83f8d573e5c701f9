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
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <malloc.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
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
    // A folder renamed away and back while it was listed can come twice; each is walked once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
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
    // A transcript renamed away and back while it was listed can come twice; it is read once.
    items.erase(std::unique(items.begin(), items.end(),
                    [](const Item& a, const Item& b) { return a.path == b.path; }),
        items.end());
}

// The read buffer of a thread: one chunk, plus an incomplete line carried over, plus the parser's padding.
// Mapped from the system and given back whole when it shrinks or goes: blocks this large freed through the
// allocator would stay resident in the reading thread's arena.
class Buffer
{
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    Buffer& operator=(Buffer&& other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    ~Buffer() { release(); }

    char* data() { return m_data; }
    std::size_t capacity() const { return m_capacity; }

    // Room for `needed` bytes, the first `used` kept: the capacity doubles up to `ceiling` (further only as
    // far as needed). False when the system has no memory for it, the buffer then unchanged.
    bool reserve(std::size_t needed, std::size_t used, std::size_t ceiling)
    {
        if (needed <= m_capacity)
            return true;
        return resize(std::max(needed, std::min(2 * m_capacity, ceiling)), used);
    }

    // Exactly `capacity` bytes (in whole pages), the first `used` kept.
    bool resize(std::size_t capacity, std::size_t used)
    {
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        capacity = (capacity + page - 1) / page * page;
        if (capacity == m_capacity)
            return true;
#if defined(__linux__)
        // Moves the pages instead of copying them into fresh ones.
        if (m_data) {
            void* data = ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
            if (data == MAP_FAILED)
                return false;
            m_data = static_cast<char*>(data);
            m_capacity = capacity;
            return true;
        }
#endif
        void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED)
            return false;
        if (used)
            std::memcpy(data, m_data, used);
        release();
        m_data = static_cast<char*>(data);
        m_capacity = capacity;
        return true;
    }

    void release()
    {
        if (m_data)
            ::munmap(m_data, m_capacity);
        m_data = nullptr;
        m_capacity = 0;
    }

private:
    char* m_data = nullptr;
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

// Lines longer than a reading thread may hold on its own (see Reader) wait for one of a few turns, so that
// the memory of a report stays bounded when several threads meet huge lines at once. A thread holds at most
// one turn, and gives it back once its long line is consumed, so a waiting thread always gets one.
//
// A turn comes with a room: a buffer that a long line is read into and that keeps its pages from one long
// line to the next during a report. Grown and given back line by line, every long line would fault in all of
// its pages anew (the largest transcripts hold several lines of megabytes).
class TranscriptActivity::LongLines
{
public:
    explicit LongLines(int turns)
        : m_free(turns)
    {
    }

    // A room for the holder of a turn; the holder brings it back with keep() before it gives the turn back.
    Buffer room()
    {
        std::lock_guard guard(m_lock);
        if (m_rooms.empty())
            return {};
        Buffer room = std::move(m_rooms.back());
        m_rooms.pop_back();
        return room;
    }

    void keep(Buffer room)
    {
        std::lock_guard guard(m_lock);
        m_rooms.push_back(std::move(room));
    }

    // The rooms, once a report is done with them.
    std::vector<Buffer> takeRooms()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_rooms, {});
    }

    bool tryTake()
    {
        std::lock_guard guard(m_lock);
        if (m_free == 0)
            return false;
        --m_free;
        return true;
    }

    void take()
    {
        std::unique_lock guard(m_lock);
        m_given.wait(guard, [this] { return m_free > 0; });
        --m_free;
    }

    void giveBack()
    {
        {
            std::lock_guard guard(m_lock);
            ++m_free;
        }
        m_given.notify_one();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_given;
    int m_free; // guarded by m_lock
    std::vector<Buffer> m_rooms; // guarded by m_lock
};

// The working memory of one reading thread, for one report.
struct TranscriptActivity::Reader
{
    // Bytes a thread may hold for a line without a turn: lines this long are common (tool output), longer
    // ones rare.
    static constexpr std::size_t ownLine = std::size_t(1) << 20;

    explicit Reader(LongLines* longLines = nullptr)
        : parser(ActivityLine::Parser::kept)
        , longLines(longLines)
    {
        buffer.resize(ownRoom(), 0);
    }

    // All the room a thread has on its own: a chunk, a line of ownLine bytes carried over, the padding.
    static std::size_t ownRoom() { return chunkSize + ownLine + ActivityLine::padding; }

    // Moves the line being read, `used` bytes, into a room of longLines that holds `needed` bytes; false when
    // the system has no memory for it.
    bool enterRoom(std::size_t used, std::size_t needed)
    {
        Buffer room = longLines->room();
        if (!room.reserve(needed, 0, SIZE_MAX)) {
            longLines->keep(std::move(room));
            return false;
        }
        std::memcpy(room.data(), buffer.data(), used);
        parked = std::move(buffer);
        buffer = std::move(room);
        return true;
    }

    // Gives the turn back, with its room: the `used` bytes left after the long line move back into the
    // thread's own buffer.
    void endTurn(std::size_t used)
    {
        if (parked.data()) {
            std::memcpy(parked.data(), buffer.data(), used);
            longLines->keep(std::exchange(buffer, std::move(parked)));
        }
        longLines->giveBack();
        turn = false;
    }

    Buffer buffer; // the thread's own, or the room of its turn
    Buffer parked; // the thread's own while it reads in a room
    ActivityLine::Parser parser;
    LongLines* longLines; // none: no limit
    bool turn = false; // holds one of longLines' turns
    bool waitForTurns = false; // rather than stop at a long line when no turn is free
};

struct TranscriptActivity::Life
{
    std::mutex lock;
    std::condition_variable idle;
    bool closed = false; // guarded by lock
    int running = 0; // guarded by lock
};

namespace {
// Reading threads that may hold a line longer than Reader::ownLine at once.
constexpr int longLineTurns = 2;
} // namespace

const QString TranscriptActivity::workerPool = u"TranscriptActivity"_s;
const QString TranscriptActivity::readerPool = u"TranscriptActivity readers"_s;

TranscriptActivity::TranscriptActivity(
    Settings& settings, Executor& executor, QString projectsDir, int readers)
    : m_settings(settings)
    , m_executor(executor)
    , m_projectsDir(std::move(projectsDir))
    , m_helpers(std::size_t(std::max(1, readers > 0 ? readers : QThread::idealThreadCount()) - 1))
    , m_life(std::make_shared<Life>())
    , m_longLines(std::make_unique<LongLines>(longLineTurns))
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
    if (!m_spent.readers.empty() || !m_spent.shares.empty()) {
        m_executor.detached(readerPool, [spent = std::make_shared<Spent>(std::move(m_spent))] {
            *spent = {};
#if defined(__GLIBC__)
            // What the reading threads freed (the parsers' memory of long lines, the listing, temporaries)
            // stays in their arenas; once a report has read, it goes back to the system.
            ::malloc_trim(0);
#endif
        });
        m_spent = {};
    }
    return report;
}

bool TranscriptActivity::readAll(WorkTeam& team, std::vector<std::unique_ptr<Reader>> readers,
    std::vector<Read>& reads, const std::vector<const File*>& files, std::vector<WeekReport::Share>& shares,
    const WeekWindow& window)
{
    // Transcripts are independent, so a report reads them side by side; the largest go first so that no
    // thread is left with a long one at the end. Each works out its share of the report while its entry is
    // at hand; the entries not read come last.
    // Largest first within a factor of two is enough for that, which takes two passes instead of a sort:
    // the positions in `reads` go in buckets by the bit length of their sizes, the longest first.
    constexpr int bitLengths = 65;
    std::array<std::size_t, bitLengths + 1> bucketStart{};
    for (const Read& entry : reads)
        ++bucketStart[bitLengths - std::bit_width(entry.bytes)];
    for (std::size_t b = 0, at = 0; b < bucketStart.size(); ++b)
        at += std::exchange(bucketStart[b], at);
    std::vector<std::size_t> order(reads.size());
    for (std::size_t k = 0; k < reads.size(); ++k)
        order[bucketStart[bitLengths - std::bit_width(reads[k].bytes)]++] = k;
    std::vector<bool> read(files.size(), false);
    for (const Read& entry : reads)
        read[entry.index] = true;
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!read[i])
            rest.push_back(i);
    }
    // Each thread's working memory lives for this report only: kept between reports, it would be memory the
    // app holds for nothing most of the time. It is mapped before the threads start: mapping memory stalls
    // every thread of the process that takes a page fault meanwhile, and at the start of a step all of them
    // do.
    if (!reads.empty()) {
        for (std::unique_ptr<Reader>& memory : readers) {
            if (!memory)
                memory = std::make_unique<Reader>(m_longLines.get());
        }
    }
    const auto reader = [&](std::size_t worker) -> Reader& { return *readers[worker]; };
    // Transcripts that stopped at a long line for want of a turn, taken up again as soon as a turn is free
    // and, at the latest, once everything else is read.
    std::mutex lock;
    std::vector<Read*> waiting; // guarded by lock
    // How many wait, so that the threads look at the list only when some do: a thread that loses its core
    // while it holds the lock would stall every other one at its next transcript.
    std::atomic<std::size_t> waitingCount = 0;
    // Found by the threads while the entries are at hand.
    std::atomic<bool> older = false;
    const auto done = [&](const Read& entry) {
        const File& file = *entry.file;
        shares[entry.index] = WeekReport::share(file, window);
        if (!file.spans.empty() && file.spans.front().start < window.start())
            older.store(true, std::memory_order_relaxed);
    };
    const auto finish = [&](Reader& memory, Read& entry) {
        if (TranscriptActivity::read(memory, *entry.path, *entry.file)) {
            done(entry);
            return;
        }
        std::lock_guard guard(lock);
        waiting.push_back(&entry);
        waitingCount.store(waiting.size(), std::memory_order_relaxed);
    };
    const auto takeUpWaiting = [&](Reader& memory) {
        while (waitingCount.load(std::memory_order_relaxed) > 0) {
            Read* entry = nullptr;
            {
                std::lock_guard guard(lock);
                if (waiting.empty() || !m_longLines->tryTake())
                    return;
                entry = waiting.back();
                waiting.pop_back();
                waitingCount.store(waiting.size(), std::memory_order_relaxed);
            }
            memory.turn = true;
            finish(memory, *entry);
        }
    };
    team.run(reads.size() + rest.size(), [&](std::size_t worker, std::size_t job) {
        if (job < reads.size()) {
            Reader& memory = reader(worker);
            finish(memory, reads[order[job]]);
            takeUpWaiting(memory);
        } else {
            const std::size_t i = rest[job - reads.size()];
            shares[i] = WeekReport::share(*files[i], window);
        }
    });
    if (!waiting.empty()) {
        team.run(waiting.size(), [&](std::size_t worker, std::size_t job) {
            Reader& memory = reader(worker);
            memory.waitForTurns = true;
            Read& entry = *waiting[job];
            TranscriptActivity::read(memory, *entry.path, *entry.file);
            done(entry);
        });
    }

    // Freed once the report is handed out.
    for (std::unique_ptr<Reader>& memory : readers) {
        if (memory)
            m_spent.readers.push_back(std::move(memory));
    }
    // So are the rooms of the long lines, one to a reader.
    std::vector<Buffer> rooms = m_longLines->takeRooms();
    for (std::size_t i = 0; i < rooms.size() && i < m_spent.readers.size(); ++i)
        m_spent.readers[i]->parked = std::move(rooms[i]);
    return older.load(std::memory_order_relaxed);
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
    // The threads' working memory for the reading, by worker. The first report reads every transcript, so
    // each thread maps its own as it joins the listing, which faults few pages in.
    std::vector<std::unique_ptr<Reader>> threadMemory(team.workers());
    // Each project folder is listed, and walked beside its cached entries, on one thread: the listing costs
    // a file status per transcript, which adds up over thousands of them, and the entries are then at hand.
    const std::vector<std::string> names = listFolders(m_projectsDir);
    std::vector<TranscriptFiles::Folder> before = m_files.take();
    std::size_t cachedEntries = 0;
    std::unordered_map<std::string_view, TranscriptFiles::Folder*> cached;
    for (TranscriptFiles::Folder& folder : before) {
        cachedEntries += folder.entries.size();
        cached.emplace(folder.name, &folder);
    }
    struct Walked
    {
        TranscriptFiles::Folder folder;
        std::vector<Read> reads; // their indices count from the folder's first entry
        std::size_t carried = 0; // cached entries kept
        bool changed = false;
        bool older = false;
    };
    std::vector<Walked> walked(names.size());
    // The listing and the cached entries are both in the order of the paths, so one walk through both finds
    // each transcript's entry and makes the folder's next entries in the same order: those of transcripts
    // that are gone are dropped (older ones stay; the count of entries carried over tells the drops) and new
    // ones are added. Their room is reserved, so the entries stay where they are put.
    const auto walk = [&](std::vector<Item>& items, std::vector<TranscriptFiles::Entry>* cachedEntries,
                          Walked& into) {
        std::vector<TranscriptFiles::Entry>& kept = into.folder.entries;
        kept.reserve(items.size());
        std::vector<TranscriptFiles::Entry> none;
        std::vector<TranscriptFiles::Entry>& old = cachedEntries ? *cachedEntries : none;
        auto entry = old.begin();
        for (Item& item : items) {
            while (entry != old.end() && entry->first < item.path)
                ++entry;
            const bool isCached = entry != old.end() && entry->first == item.path;
            if (isCached) {
                kept.push_back(std::move(*entry++));
                ++into.carried;
            }
            if (item.modified < start) {
                into.older = true;
                continue;
            }
            if (!isCached) {
                kept.emplace_back(std::move(item.path), File());
                into.changed = true;
            }
            const QString& path = kept.back().first;
            File& file = kept.back().second;
            // Another file under the name, or shorter than what was read: the transcript was replaced or
            // truncated, so it starts over.
            const bool replaced = file.inode != 0 && (file.device != item.device || file.inode != item.inode);
            if (replaced || item.size < file.offset) {
                file = File();
                into.changed = true;
            }
            file.device = item.device;
            file.inode = item.inode;
            // Written to since it was read while its size stayed: read() compares the tail before it reads
            // on.
            const bool touched = file.offset > 0 && file.changed != item.changed;
            if (file.offset < item.size || touched)
                into.reads.push_back({ &path, &file, item.size - file.offset, kept.size() - 1 });
            else if (!file.spans.empty() && file.spans.front().start < start)
                into.older = true;
        }
    };
    // Every path of a folder starts with its name and a slash, which no other folder's name and slash
    // starts with, so the folders in that order give all paths in order.
    std::vector<std::pair<QString, std::size_t>> order;
    team.run(names.size() + 1, [&](std::size_t worker, std::size_t job) {
        if (!m_last && !threadMemory[worker])
            threadMemory[worker] = std::make_unique<Reader>(m_longLines.get());
        if (job == names.size()) {
            order.reserve(names.size());
            for (std::size_t i = 0; i < names.size(); ++i)
                order.emplace_back(QFile::decodeName(names[i].c_str()) + u'/', i);
            std::sort(order.begin(), order.end());
            return;
        }
        std::vector<Item> items;
        listTranscripts(m_projectsDir, names[job], items);
        const auto found = cached.find(names[job]);
        walk(items, found != cached.end() ? &found->second->entries : nullptr, walked[job]);
        walked[job].folder.name = names[job];
    });
    std::size_t listed = 0, readCount = 0, carried = 0;
    for (const Walked& folder : walked) {
        listed += folder.folder.entries.size();
        readCount += folder.reads.size();
    }
    std::vector<TranscriptFiles::Folder> folders;
    folders.reserve(walked.size());
    std::vector<const File*> files;
    files.reserve(listed);
    std::vector<Read> reads;
    reads.reserve(readCount);
    for (const auto& [name, i] : order) {
        Walked& folder = walked[i];
        const std::size_t first = files.size();
        for (const TranscriptFiles::Entry& entry : folder.folder.entries)
            files.push_back(&entry.second);
        for (Read& read : folder.reads) {
            read.index += first;
            reads.push_back(read);
        }
        changed = changed || folder.changed;
        older = older || folder.older;
        carried += folder.carried;
        folders.push_back(std::move(folder.folder));
    }
    // Cached entries not carried over belong to transcripts, or whole folders, that are gone.
    if (carried != cachedEntries)
        changed = true;
    m_files = TranscriptFiles(std::move(folders));

    // Nothing to read and nothing gone: the report is the last one, unless the window or the colour memory
    // moved.
    if (!changed && reads.empty() && m_last
        && m_last->inputs
            == Inputs{ days, range->end, calendar.zone().id(), older, m_settings.value(ProjectColors::key) })
        return m_last->report;

    const WeekWindow frame(days, range->end, calendar);
    std::vector<WeekReport::Share> shares(files.size());
    if (readAll(team, std::move(threadMemory), reads, files, shares, frame))
        older = true;
    m_reads = int(reads.size());

    WeekReport report = WeekReport::build(files, shares, frame, days, older, m_settings,
        [&team](std::size_t count, const std::function<void(std::size_t)>& job) {
            team.run(count, [&job](std::size_t, std::size_t i) { job(i); });
        });
    m_spent.shares = std::move(shares);
    m_last = Last{ { days, range->end, calendar.zone().id(), older, m_settings.value(ProjectColors::key) },
        report };
    return report;
}

void TranscriptActivity::read(const QString& path, File& file)
{
    Reader reader;
    read(reader, path, file);
}

bool TranscriptActivity::read(Reader& reader, const QString& path, File& file)
{
    // A turn held (also one given with the call) goes back however the read ends.
    struct TurnBack
    {
        Reader& reader;
        ~TurnBack()
        {
            if (reader.turn)
                reader.endTurn(0);
        }
    } turnBack{ reader };
    const RegularFile opened(path);
    if (!opened.isOpen())
        return true;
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
    ActivityLine::Search search; // of the line at the buffer's start
    const std::size_t room = chunkSize + ActivityLine::padding;
    const std::size_t ownRoom = Reader::ownRoom();
    // All the room a thread has on its own, mapped at once: only the pages it writes become resident, and a
    // mapping that grows or shrinks costs every thread of the process a flush of its address cache.
    if (buffer.capacity() < ownRoom && !buffer.resize(ownRoom, 0))
        return true;
    bool stopped = false;
    for (;;) {
        // A line longer than the thread may hold on its own needs a turn; without one the read stops before
        // the line, to go on later.
        if (used > Reader::ownLine && reader.longLines && !reader.turn) {
            if (reader.waitForTurns)
                reader.longLines->take();
            else if (!reader.longLines->tryTake()) {
                stopped = true;
                break;
            }
            reader.turn = true;
        }
        // With a turn the line moves into the turn's room, whose pages stay from one long line to the next.
        if (reader.turn && !reader.parked.data() && used + room > buffer.capacity()) {
            if (!reader.enterRoom(used, used + room))
                break; // like a read error: what was consumed counts
        }
        if (!buffer.reserve(used + room, used, reader.turn ? SIZE_MAX : ownRoom))
            break; // like a read error: what was consumed counts
        const qint64 got = opened.readAt(buffer.data() + used, qint64(chunkSize), qint64(file.offset + used));
        if (got <= 0)
            break;
        used += std::size_t(got);
        // The parser may look at the padding past a line; it must be initialised memory.
        std::memset(buffer.data() + used, 0, ActivityLine::padding);

        char* const data = buffer.data();
        std::size_t lineStart = 0;
        while (const auto length = ActivityLine::findEnd(data + lineStart, used - lineStart, search)) {
            if (ActivityLine::wanted(data + lineStart, *length, search))
                ActivityLine::read(reader.parser, data + lineStart, *length, buffer.capacity() - lineStart,
                    path, file, moments);
            lineStart += *length + 1;
            search = {};
        }
        if (lineStart > 0) {
            keepTail(file.tail, data, lineStart);
            file.offset += lineStart;
            used -= lineStart;
            std::memmove(data, data + lineStart, used);
        }
        // A long line consumed: the room and the turn go back.
        if (reader.turn && lineStart > 0 && used <= Reader::ownLine)
            reader.endTurn(used);
    }
    if (!reader.parked.data() && buffer.capacity() > ownRoom)
        buffer.resize(ownRoom, 0);

    if (!moments.empty()) {
        file.spans.insert(file.spans.end(), moments.begin(), moments.end());
        file.spans = ActiveSpan::merged(std::move(file.spans));
    }
    return !stopped;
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
