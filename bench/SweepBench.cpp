// The closed-chat sweep over 200 chats (100 of the desktop app, 100 in ten VS Code processes), with the fake
// bridges answering at once so that only the store's own work is timed: collecting the chats, the hops to the
// bridge pool and back, looking every chat up again and forgetting the closed half. The baseline is the same
// bridge lookups and tab matching with no store around them. The save of sessions.json that forgetting starts
// runs on its own pool and is left out of both.

#include "BenchTiming.h"
#include "QuietStoreServices.h"
#include "bridges/fakes/FakeDesktopBridge.h"
#include "bridges/fakes/FakeTerminalBridge.h"
#include "bridges/fakes/FakeVSCodeBridge.h"
#include "platform/Executor.h"
#include "platform/fakes/FakeClock.h"
#include "platform/fakes/FakeProcessProbe.h"
#include "platform/fakes/FakeSettings.h"
#include "store/AgentStore.h"
#include "store/SessionsFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonValue>
#include <QPointer>
#include <QTemporaryDir>
#include <cstdio>
#include <deque>

using namespace Qt::StringLiterals;

namespace {

constexpr int processes = 10;
constexpr int chatsPerProcess = 10;
constexpr int desktopChats = 100;
constexpr int runs = 101;

// Runs main-thread hops and bridge jobs one after the other on the calling thread; drops the saves.
class InlineExecutor final : public Executor
{
public:
    void onMain(QObject* context, std::function<void()> job) override
    {
        m_jobs.push_back({ QPointer<QObject>(context), std::move(job) });
    }
    void detached(const QString& pool, std::function<void()> job) override
    {
        if (pool != "sessions"_L1)
            m_jobs.push_back({ {}, std::move(job) });
    }
    void run()
    {
        while (!m_jobs.empty()) {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            job.job();
        }
    }

private:
    struct Job
    {
        QPointer<QObject> context;
        std::function<void()> job;
    };
    std::deque<Job> m_jobs;
};

QString title(int process, int chat)
{
    return u"Chat %1 of window %2"_s.arg(chat).arg(process);
}

qint32 pidOf(int process)
{
    return 1000 + process;
}

QString desktopID(int chat)
{
    return u"desktop-%1"_s.arg(chat, 3, 10, QChar(u'0'));
}

// Every answer the fakes give in one sweep: half of each kind of chat is closed.
void script(FakeVSCodeBridge& vscode, FakeDesktopBridge& desktop)
{
    for (int chat = 0; chat < desktopChats; ++chat)
        desktop.scriptRecord(chat % 2 ? DesktopBridge::Record::gone()
                                      : DesktopBridge::Record::found({ { "cliSessionId"_L1, desktopID(chat) },
                                          { "isArchived"_L1, false } }));
    for (int process = 0; process < processes; ++process) {
        QStringList tabs;
        for (int chat = 0; chat < chatsPerProcess; chat += 2)
            tabs.append(title(process, chat));
        tabs.sort();
        vscode.scriptOpenChatNames(tabs);
        for (int chat = 1; chat < chatsPerProcess; chat += 2)
            vscode.scriptProjectWindowOffScreen(false);
    }
}

// The same lookups without a store: every record read and judged, every process scanned, every chat matched
// against its tabs and the unmatched ones checked for an off-screen window.
int lookups(FakeVSCodeBridge& vscode, FakeDesktopBridge& desktop)
{
    int closed = 0;
    for (int chat = 0; chat < desktopChats; ++chat) {
        const std::optional<DesktopBridge::Record> record = desktop.record(desktopID(chat));
        if (record && (!record->isFound() || record->object().value("isArchived"_L1) == QJsonValue(true)))
            ++closed;
    }
    for (int process = 0; process < processes; ++process) {
        const std::optional<QStringList> names = vscode.openChatNames(pidOf(process));
        for (int chat = 0; chat < chatsPerProcess; ++chat) {
            const QString wanted = title(process, chat);
            const bool open = std::any_of(names->cbegin(), names->cend(),
                [&](const QString& name) { return VSCodeBridge::matchesTitle(name, wanted); });
            if (!open
                && !vscode.projectWindowOffScreen(u"/home/me/project-%1"_s.arg(process), pidOf(process)))
                ++closed;
        }
    }
    return closed;
}

double elapsedMs(const std::function<void()>& job)
{
    const auto begin = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    const Paths paths(
        home.path(), home.filePath(u"data"_s), home.filePath(u"config"_s), home.filePath(u"tmp"_s));
    Paths::makePrivateDir(paths.stateDir());

    FakeClock clock;
    FakeSettings settings;
    FakeProcessProbe running;
    FakeTerminalBridge terminal;
    FakeVSCodeBridge vscode;
    FakeDesktopBridge desktop;
    NoUsage usage;
    NoWeek week;

    // The chats come back from sessions.json as at a start, idle for a minute.
    QHash<QString, AgentSession> chats;
    const QDateTime before = clock.now().addSecs(-60);
    for (int process = 0; process < processes; ++process) {
        running.running.insert(pidOf(process));
        for (int chat = 0; chat < chatsPerProcess; ++chat) {
            AgentSession session(u"vscode-%1-%2"_s.arg(process).arg(chat), before);
            session.title = title(process, chat);
            session.folder = u"/home/me/project-%1"_s.arg(process);
            session.host.entrypoint = u"claude-vscode"_s;
            session.host.vscodePID = pidOf(process);
            chats.insert(session.id, session);
        }
    }
    for (int chat = 0; chat < desktopChats; ++chat) {
        AgentSession session(desktopID(chat), before);
        session.host.entrypoint = u"claude-desktop"_s;
        chats.insert(session.id, session);
    }
    {
        QFile file(paths.sessionsFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(SessionsFile::encode(chats)) < 0)
            return 1;
    }

    std::vector<double> sweepTimes;
    std::vector<double> bareTimes;
    qsizetype left = 0;
    int bareClosed = 0;
    for (int run = 0; run < runs; ++run) {
        InlineExecutor executor;
        AgentStore store(StoreServices{
            clock, executor, settings, paths, running, terminal, vscode, desktop, usage, week });
        if (store.sessions().size() != chats.size())
            return 1;
        vscode.clearCalls();
        desktop.clearCalls();
        script(vscode, desktop);
        sweepTimes.push_back(elapsedMs([&] {
            store.setExpanded(true);
            executor.run();
        }));
        left = store.sessions().size();

        vscode.clearCalls();
        desktop.clearCalls();
        script(vscode, desktop);
        bareTimes.push_back(elapsedMs([&] { bareClosed = lookups(vscode, desktop); }));
    }
    if (left != chats.size() - bareClosed) {
        std::fprintf(
            stderr, "the sweep kept %lld chats, the lookups found %d closed\n", (long long)left, bareClosed);
        return 1;
    }

    const double sweep = BenchTiming::median(sweepTimes);
    const double bare = BenchTiming::median(bareTimes);
    std::printf("closed-chat sweep over %lld chats (%d forgotten): %.3f ms\n", (long long)chats.size(),
        bareClosed, sweep);
    std::printf("the same lookups without the store: %.3f ms\n", bare);
    std::printf("ratio sweep / lookups: %.2f\n", sweep / bare);
    return 0;
}
