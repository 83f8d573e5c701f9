// The session store under load, each figure next to a baseline measured in the same run:
// - intake: 10,000 hook envelopes for 200 chats from 50 concurrent clients through the real socket into the
//   store, against the same socket server whose handler only closes the connection, and against the bare
//   single-threaded loop of the socket server's benchmark;
// - the longest time one message holds the GUI thread during that run (target: under 2 ms);
// - one save of sessions.json at 10, 100 and 500 chats, against writing the same bytes with one write and
//   one fsync.

#include "BareSocketServer.h"
#include "BenchTiming.h"
#include "QuietStoreServices.h"
#include "bridges/fakes/FakeDesktopBridge.h"
#include "bridges/fakes/FakeTerminalBridge.h"
#include "bridges/fakes/FakeVSCodeBridge.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/fakes/FakeProcessProbe.h"
#include "platform/fakes/FakeSettings.h"
#include "store/AgentStore.h"
#include "store/SessionsFile.h"
#include "store/SessionsWriter.h"
#include "store/hooksocket/HookConnection.h"
#include "store/hooksocket/SocketServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int clients = 50;
constexpr int messages = 10'000;
// 10,000 messages over 200 chats make 50 for each chat in a run.
constexpr int chats = 200;

// Runs GUI-thread jobs through the real executor and times each one.
class TimingExecutor final : public Executor
{
public:
    // The clocks are read inside the wrapped job, so the time it waits in the event queue is not
    // counted. The wrapper holds `this`, so the executor must outlive the jobs it has queued.
    void onMain(QObject* context, std::function<void()> job) override
    {
        m_base.onMain(context, [this, job = std::move(job)] {
            const auto begin = Steady::now();
            const double cpuBegin = threadCpuMs();
            job();
            const double ms = std::chrono::duration<double, std::milli>(Steady::now() - begin).count();
            const double cpu = threadCpuMs() - cpuBegin;
            // Taken after both clocks are read, so neither waiting for the lock nor growing the
            // lists shows up in the figures.
            const std::lock_guard lock(m_lock);
            m_times.push_back(ms);
            m_cpu.push_back(cpu);
        });
    }
    // Background jobs do not hold the GUI thread, so they pass through untimed.
    void detached(const QString& pool, std::function<void()> job) override
    {
        m_base.detached(pool, std::move(job));
    }

    // Wall-clock time of each job, which includes the time the machine gave the thread to others.
    std::vector<double> times()
    {
        const std::lock_guard lock(m_lock);
        return m_times;
    }
    // CPU time the GUI thread spent in each job.
    std::vector<double> cpuTimes()
    {
        const std::lock_guard lock(m_lock);
        return m_cpu;
    }
    // Called between the warm-up and the measured run.
    void reset()
    {
        const std::lock_guard lock(m_lock);
        m_times.clear();
        m_cpu.clear();
    }
    void waitForDone() { m_base.waitForDone(); }

private:
    ThreadExecutor m_base;
    // Guards both lists, which get one entry each per job.
    std::mutex m_lock;
    std::vector<double> m_times;
    std::vector<double> m_cpu;

    static double threadCpuMs()
    {
        // This clock covers the calling thread alone, so both readings must come from the thread
        // that runs the job. 1 s and 500,000 ns give 1000.5 ms.
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    }
};

// Builds message `n`, ended by a newline. The chat changes with each message and the event after
// every 200: n = 650 is chat 50 in project-10 with events[3], "SessionStart".
QByteArray envelope(int n, const QString& root)
{
    static const char* const events[] = { "UserPromptSubmit", "Notification", "Stop", "SessionStart" };
    const int chat = n % chats;
    const QByteArray folder = QFile::encodeName(root) + "/project-" + QByteArray::number(chat % 20);
    // The JSON is joined as text with nothing escaped, so `root` must hold no quote, backslash or
    // control character.
    return R"({"event":")" + QByteArray(events[(n / chats) % 4])
        + R"(","source":"claude","host":{"entrypoint":"cli","vscode_pid":"","bundle":"","term_program":"ghostty",)"
          R"("term_session":"","tty":"pts/3"},"payload":{"session_id":"chat-)"
        + QByteArray::number(chat) + R"(","transcript_path":")" + folder + R"(/t.jsonl","cwd":")" + folder
        + R"(","message":"Claude is waiting for your input","prompt":"Refactor the socket server so that every )"
          R"(descriptor is close-on-exec and add tests for it, then run the benchmarks again"}})"
          "\n";
}

// Sends the envelopes from `clients` threads; each run is connect, send, read until the server ends it.
double load(const QString& path, const QString& root)
{
    const sockaddr_un address = BareSocketServer::addressOf(path);
    // Shared by the threads, so each number is sent exactly once and a fast client takes more of
    // them. A thread ends when it draws a number past the last.
    std::atomic<int> next{ 0 };
    const auto begin = Steady::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            for (int n = next.fetch_add(1); n < messages; n = next.fetch_add(1)) {
                const QByteArray line = envelope(n, root);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                // A lost message would falsify the rate, so a failure ends the whole run.
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                    std::abort();
                // A partial send counts as a failure too. MSG_NOSIGNAL turns a closed peer into an
                // error return instead of a SIGPIPE.
                if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size())
                    std::abort();
                char buffer[256];
                // Waits until the server closes the connection, so the time covers the whole
                // exchange and each client has one connection open at a time.
                while (::recv(fd, buffer, sizeof(buffer), 0) > 0) { }
                ::close(fd);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return std::chrono::duration<double>(Steady::now() - begin).count();
}

// Runs `work` on its own thread while the GUI thread's event loop turns; returns its result.
double whileLooping(QCoreApplication& app, const std::function<double()>& work)
{
    // Written by the worker and read only after join(), so it needs no lock.
    double result = 0;
    std::thread worker([&] {
        result = work();
        // Queued so that the quit is handled inside the loop: if the work ended before exec()
        // began, a direct quit would be lost and the loop would never return.
        QMetaObject::invokeMethod(
            &app, [&app] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    return result;
}

// Makes finished chats that differ in little but their number, so the encoded size grows evenly
// with `count`.
QHash<QString, AgentSession> sessions(int count)
{
    QHash<QString, AgentSession> all;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        // The number is padded to 12 digits, as in ...-000000000007, which keeps ids unique and
        // equally long.
        AgentSession session(u"5d2c9e1a-7f43-4b8e-a6c0-%1"_s.arg(i, 12, 10, QChar(u'0')), now);
        session.project = u"project-%1"_s.arg(i % 20);
        session.folder = u"/home/me/src/"_s + session.project;
        session.status = AgentStatus::done;
        session.task = u"Refactor the socket server so that every descriptor is close-on-exec"_s;
        session.title = u"Close-on-exec descriptors"_s;
        session.setMessage(u"Done. Every descriptor is now opened close-on-exec, with tests for the accept "
                           "path and the connection threads; the benchmarks show no change."_s);
        session.transcript = u"/home/me/.claude/projects/-home-me-src/"_s + session.id + u".jsonl"_s;
        session.host = AgentHost(QJsonObject{
            { "entrypoint"_L1, "cli"_L1 }, { "term_program"_L1, "ghostty"_L1 }, { "tty"_L1, "pts/3"_L1 } });
        all.insert(session.id, session);
    }
    return all;
}

// The least a durable save can cost: truncate, one write, one fsync. A short write returns false
// and skips the fsync.
bool writeAndSync(const QString& path, const QByteArray& bytes)
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Measures the two baselines first, then the store's intake, then the saves. Each load runs once
// unmeasured before the run that counts.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    const QString root = home.filePath(u"src"_s);
    // The same 20 folders that envelope() names through chat % 20, each with a .git directory.
    for (int p = 0; p < 20; ++p)
        QDir().mkpath(root + u"/project-%1/.git"_s.arg(p));

    // Baselines: the bare loop of the socket server's benchmark, and the socket server with a handler that
    // only ends the connection.
    double loop = 0;
    {
        const QString path = home.filePath(u"loop.sock"_s);
        int fd = -1;
        std::thread thread = BareSocketServer::start(path, fd);
        load(path, root); // warm-up
        loop = load(path, root);
        ::shutdown(fd, SHUT_RDWR);
        // Joined before the descriptor is closed, so its number cannot be reused while the thread
        // may still hold it.
        thread.join();
        ::close(fd);
    }
    double bare = 0;
    {
        // The same server class as in the store's run, so the difference between the two rates is
        // the cost of handling the messages.
        const auto server = std::make_shared<SocketServer>(home.filePath(u"bare/agent.sock"_s),
            [](const QJsonObject&, const std::shared_ptr<HookConnection>& connection) {
                connection->close();
            });
        // start() returns an error when it fails, so a true result means failure.
        if (server->start())
            return 1;
        load(server->path(), root); // warm-up
        bare = load(server->path(), root);
        server->stop();
    }

    const Paths paths(
        home.path(), home.filePath(u"data"_s), home.filePath(u"config"_s), home.filePath(u"tmp"_s));
    Paths::makePrivateDir(paths.stateDir());
    SystemClock clock;
    // Given to the store in place of the plain executor, which is how its GUI-thread jobs get
    // timed.
    TimingExecutor executor;
    FakeSettings settings;
    FakeProcessProbe processes;
    FakeTerminalBridge terminal;
    FakeVSCodeBridge vscode;
    FakeDesktopBridge desktop;
    NoUsage usage;
    NoWeek week;
    // Declared after its services, so it is destroyed before them.
    AgentStore store(
        StoreServices{ clock, executor, settings, paths, processes, terminal, vscode, desktop, usage, week });
    // The handler holds the store by reference, so the server must stop before the store goes.
    const auto server = std::make_shared<SocketServer>(paths.socketPath(),
        [&store](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
            store.receive(message, connection);
        });
    if (const auto error = server->start()) {
        std::fprintf(stderr, "socket error: %s\n", qPrintable(error->text()));
        return 1;
    }
    // Unlike the baselines, this load cannot run on the GUI thread itself: it would block the
    // thread whose event loop has to run the store's jobs.
    whileLooping(app, [&] { return load(server->path(), root); }); // warm-up: every chat exists from here on
    // Drops the warm-up's times, which include creating the chats.
    executor.reset();
    const double intake = whileLooping(app, [&] { return load(server->path(), root); });
    server->stop();
    // Background work ends before the results are read.
    executor.waitForDone();
    std::vector<double> blocks = executor.times();
    // The median, the p99 and the longest time are all read by position.
    std::sort(blocks.begin(), blocks.end());
    std::vector<double> cpu = executor.cpuTimes();
    std::sort(cpu.begin(), cpu.end());
    const auto p99 = [](const std::vector<double>& sorted) {
        // Needs a sorted list with at least one entry; for 10,000 times it picks index 9900.
        return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    };

    std::printf(
        "store intake, %d envelopes for %d chats from %d concurrent clients\n", messages, chats, clients);
    std::printf("  bare loop                   %8.0f messages/s\n", messages / loop);
    std::printf("  SocketServer, closing only  %8.0f messages/s\n", messages / bare);
    std::printf("  SocketServer + AgentStore   %8.0f messages/s\n", messages / intake);
    // Rates are the inverse of times, so the store's time is the divisor: 0.4 s closing only
    // against 0.8 s with the store gives 0.50, half the throughput.
    std::printf("  throughput ratio store / closing only  %.2f, store / bare loop %.2f\n", bare / intake,
        loop / intake);
    // CPU time is what the target is held against, as it leaves out the moments the thread was not
    // running. The 2.0 is the target in milliseconds, so a ratio below 1 meets it.
    std::printf("  GUI thread blocked per message (CPU time): median %.3f ms, p99 %.3f ms, longest %.3f ms; "
                "target under 2 ms, longest / target %.2f\n",
        cpu[cpu.size() / 2], p99(cpu), cpu.back(), cpu.back() / 2.0);
    std::printf("  the same in wall-clock time, with the machine's other work: median %.3f ms, p99 %.3f ms, "
                "longest %.3f ms\n",
        blocks[blocks.size() / 2], p99(blocks), blocks.back());
    // Counts the jobs run through onMain() since the reset, for comparison with the number of
    // messages sent.
    std::printf("  messages handled on the GUI thread %zu of %d, chats kept %lld\n", blocks.size(), messages,
        qlonglong(store.sessions().size()));

    std::printf("sessions.json, one save (median of 15) against one write + fsync of the same bytes\n");
    const QString target = home.filePath(u"bench-sessions.json"_s);
    const QString plain = home.filePath(u"bench-plain.json"_s);
    for (const int count : { 10, 100, 500 }) {
        const QHash<QString, AgentSession> some = sessions(count);
        // Encoded once outside the timing, so the baseline pays for the write and fsync alone.
        const QByteArray bytes = SessionsFile::encode(some);
        // Timed separately to show how much of a save goes into building the JSON.
        const double encode = BenchTiming::medianMs(15, [&] { (void)SessionsFile::encode(some); });
        // Encodes again on each pass, since a save includes that work.
        const double save = BenchTiming::medianMs(
            15, [&] { SessionsWriter::writeWhole(target, SessionsFile::encode(some)); });
        const double baseline = BenchTiming::medianMs(15, [&] { writeAndSync(plain, bytes); });
        // A save of 3 ms against a baseline of 2 ms prints a ratio of 1.50.
        std::printf(
            "  %3d chats, %7lld bytes: save %.3f ms (encode %.3f ms), write + fsync %.3f ms, ratio %.2f\n",
            count, qlonglong(bytes.size()), save, encode, baseline, save / baseline);
    }
    return 0;
}
