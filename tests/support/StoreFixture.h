/*
 * Builds an AgentStore over fakes and lets a test drive it step by step. StoreFixture makes the
 * services and the store, deliver() hands in a hook message over a HookPair and runs the
 * main-thread work, and settle() or runPosted() runs what remains queued. What the store asks of
 * its follow-ups lands in RecordingFollowUps, and what it answers to the hook is read from the
 * pair's other end. AgentStoreTestAccess sets up or inspects store state directly. A test calls
 * makeStore() before deliver(), because the store pointer is null until then.
 */
#pragma once

#include "bridges/fakes/FakeDesktopBridge.h"
#include "bridges/fakes/FakeTerminalBridge.h"
#include "bridges/fakes/FakeVSCodeBridge.h"
#include "platform/fakes/FakeClock.h"
#include "platform/fakes/FakeProcessProbe.h"
#include "platform/fakes/FakeSettings.h"
#include "platform/fakes/ManualExecutor.h"
#include "store/AgentStore.h"
#include "store/StoreFollowUps.h"
#include "store/UsageMonitorService.h"
#include "store/WeekReportService.h"
#include "store/hooksocket/HookConnection.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Reaches the store's own handling for tests, in place of the parts that are built apart.
struct AgentStoreTestAccess
{
    static void setNotchHidden(AgentStore& store, bool hidden) { store.setNotchHidden(hidden); }
    static void setSession(AgentStore& store, const AgentSession& session) { store.setSession(session); }
    // Writes the field itself, so nothing that a store method might do along with such a change
    // happens here. setNotchHidden, setSession, scheduleCollapse and refreshTitle go through the
    // store's methods instead.
    static void setUnread(AgentStore& store, const QString& id) { store.m_unreadIDs.insert(id); }
    static void setDraft(AgentStore& store, const QString& id, const QString& text)
    {
        store.m_drafts.insert(id, text);
    }
    static void setFocus(AgentStore& store, const QString& id) { store.m_focusID = id; }
    static void setPinned(AgentStore& store, const QString& id) { store.m_pinnedID = id; }
    static void setExpanded(AgentStore& store, bool expanded) { store.m_expanded = expanded; }
    static double weekWidth(const AgentStore& store) { return store.m_weekWidth; }
    static bool shrank(const AgentStore& store) { return store.m_shrank; }
    static void setCollapseTask(AgentStore& store, const TaskHandle& task) { store.m_collapseTask = task; }
    // Runs the store's own scheduling, whereas RecordingFollowUps::scheduleCollapse only notes the
    // seconds.
    static void scheduleCollapse(AgentStore& store, double seconds) { store.scheduleCollapse(seconds); }
    static bool seenWatching(const AgentStore& store) { return store.m_seenWatch.has_value(); }
    static bool interruptWatching(const AgentStore& store) { return store.m_interruptWatch.has_value(); }
    static void setAttachments(AgentStore& store, const QString& id, const QList<QUrl>& files)
    {
        store.m_attachments.insert(id, files);
    }
    static void setShowingDetails(AgentStore& store, bool on) { store.m_showingDetails = on; }
    static void refreshTitle(AgentStore& store, const QString& id, const QString& path)
    {
        store.refreshTitle(id, path);
    }
};

class FakeUsageMonitor final : public UsageMonitorService
{
public:
    // The list holds one flag per call in order, so its size is the number of refreshes and its
    // values tell forced from unforced ones.
    void refresh(bool force) override { calls.append(force); }
    QList<bool> calls;
};

class FakeWeekReport final : public WeekReportService
{
public:
    void refreshSummary() override { ++summaries; }
    void openDetails() override { ++details; }
    int summaries = 0;
    int details = 0;
};

// Records what the store hands on to its other parts; rebuilds a request only when the test gives one.
class RecordingFollowUps final : public StoreFollowUps
{
public:
    struct Shown
    {
        QString id;
        bool autoCollapse = false;
        // Lets a test compare the whole `shown` list with an expected one, order included.
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    struct Watch
    {
        QString id;
        QUuid permission;
        QString tool;
        QString transcript;
        QDateTime since;
    };

    void show(const QString& id, bool autoCollapse) override { shown.append({ id, autoCollapse }); }
    void announce(const QString& id) override { announced.append(id); }
    void scheduleCollapse(double seconds) override { collapses.append(seconds); }
    std::optional<double> cardWidth() override { return width; }
    // Id and path are joined into one string: id "a" with path "/t" is recorded as "a|/t".
    void refreshTitle(const QString& id, const QString& path) override { titles.append(id + u'|' + path); }
    void refreshLastReplyAndTitle(const QString& id, const QString& path) override
    {
        lastReplies.append(id + u'|' + path);
        // One call adds to both lists, so `titles` counts these refreshes together with the plain
        // refreshTitle calls.
        titles.append(id + u'|' + path);
    }
    // The unnamed JSON argument is not recorded, so a test can't check it through `watches`.
    void watchTranscript(const QString& id, const QUuid& permission, const QString& tool, const QJsonObject&,
        const QString& transcript, const QDateTime& since) override
    {
        watches.append({ id, permission, tool, transcript, since });
    }
    void watchInterrupts() override { ++interruptWatches; }
    std::optional<PendingPermission> recoveredPermission(
        const AgentSession& session, const QString& notice, double within) override
    {
        recoveries.append({ session.id, notice, within });
        // The answer is not used up: each call returns the same value until the test changes it.
        return recovered;
    }

    struct Recovery
    {
        QString id;
        QString notice;
        double within = 0;
    };

    QList<Shown> shown;
    QStringList announced;
    QList<double> collapses;
    QStringList titles;
    QStringList lastReplies;
    QList<Watch> watches;
    int interruptWatches = 0;
    QList<Recovery> recoveries;
    std::optional<PendingPermission> recovered; // what recoveredPermission returns
    std::optional<double> width; // what cardWidth returns
};

// A connected pair: the store's end as a HookConnection, the hook's end as a plain descriptor.
class HookPair
{
public:
    HookPair()
    {
        int fds[2];
        // If the pair can't be made, `connection` stays null and m_hook stays -1. Otherwise this
        // class closes only fds[1]; fds[0] is handed to the HookConnection.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            connection = std::make_shared<HookConnection>(fds[0]);
            m_hook = fds[1];
        }
    }
    ~HookPair() { closeHook(); }
    HookPair(const HookPair&) = delete;
    HookPair& operator=(const HookPair&) = delete;

    // What the store wrote before ending the connection; none while it stays open for `limit`.
    std::optional<QByteArray> readToEnd(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        QByteArray all;
        for (;;) {
            // poll ignores a negative descriptor and just times out, so after closeHook() the
            // result is none and open() answers true.
            pollfd ready{ m_hook, POLLIN, 0 };
            // The limit starts anew for each wait, so it bounds the silence between two pieces and
            // not the whole read. With 50 ms, pieces arriving every 30 ms keep the loop going.
            if (::poll(&ready, 1, int(limit.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t got = ::recv(m_hook, buffer, sizeof buffer, 0);
            // A receive error counts as the end just like an orderly close, and the bytes read so
            // far are returned.
            if (got <= 0)
                return all;
            all.append(buffer, got);
        }
    }
    bool ended() { return readToEnd(std::chrono::milliseconds(2000)).has_value(); }
    // Bytes that arrive during the check are read and dropped. If the store wrote 10 bytes and
    // stays connected, this returns true, but a later readToEnd() no longer sees those 10.
    bool open() { return !readToEnd(std::chrono::milliseconds(50)).has_value(); }

    // The hook process goes away.
    void closeHook()
    {
        if (m_hook >= 0)
            ::close(m_hook);
        // Makes a second call, such as the destructor's, do nothing; the old number could by then
        // belong to another descriptor.
        m_hook = -1;
    }

    std::shared_ptr<HookConnection> connection;

private:
    int m_hook = -1;
};

// Every service of a store but its clock, executor and paths, as fakes.
struct FakeServices
{
    FakeSettings settings;
    FakeProcessProbe processes;
    FakeTerminalBridge terminal;
    FakeVSCodeBridge vscode;
    FakeDesktopBridge desktop;
    FakeUsageMonitor usage;
    FakeWeekReport week;
    RecordingFollowUps followUps;

    StoreServices with(Clock& clock, Executor& executor, const Paths& paths)
    {
        // The recorder is passed by address and lives in this object, which must therefore outlive
        // a store that uses it.
        return StoreServices{ clock, executor, settings, paths, processes, terminal, vscode, desktop, usage,
            week, &followUps };
    }
};

// A store over fakes in a temporary home whose state folder exists.
class StoreFixture : public FakeServices
{
public:
    StoreFixture()
        : paths(m_home.path(), m_home.filePath(QStringLiteral("data")),
            m_home.filePath(QStringLiteral("config")), m_home.filePath(QStringLiteral("tmp")))
    {
        QDir().mkpath(paths.stateDir());
    }

    StoreServices services()
    {
        // ownFollowUps is read here, so a test sets it before makeStore(); a later change does not
        // reach a store already built.
        return StoreServices{ clock, executor, settings, paths, processes, terminal, vscode, desktop, usage,
            week, ownFollowUps ? nullptr : &followUps };
    }

    AgentStore& makeStore()
    {
        // On a second call the new store is built before the old one is destroyed, over the same
        // fakes and the same files.
        store = std::make_unique<AgentStore>(services());
        return *store;
    }

    // Hands `message` to the store as the socket server would, and runs the GUI-thread handling.
    void deliver(const QJsonObject& message, const std::shared_ptr<HookConnection>& connection)
    {
        store->receive(message, connection);
        // Only main-thread work runs here; detached work such as saves waits for settle().
        executor.runMain();
    }
    void deliver(const QJsonObject& message)
    {
        // The pair ends with this call, which closes the hook's end. A test that wants to read the
        // answer makes its own HookPair and uses the other overload.
        HookPair pair;
        deliver(message, pair.connection);
    }

    // Runs detached work (saves, transcript reads) and what it hands back.
    void settle() { executor.runAll(); }

    // Waits for a watcher thread to post to the GUI thread, then runs it.
    bool runPosted(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (executor.pendingMain() == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Keeps this thread's event loop turning between checks instead of blocking it.
            QTest::qWait(5);
        }
        executor.runAll();
        return true;
    }

    QByteArray savedBytes() const
    {
        QFile file(paths.sessionsFile());
        // A missing file and an empty one both give an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeSaved(const QByteArray& bytes) const
    {
        QFile file(paths.sessionsFile());
        // On failure QVERIFY marks the test failed and returns from this function only; the caller
        // goes on.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static QJsonObject message(const QString& event, const QJsonObject& payload, const QJsonObject& host = {})
    {
        QJsonObject message{ { QStringLiteral("event"), event },
            { QStringLiteral("source"), QStringLiteral("claude") }, { QStringLiteral("payload"), payload } };
        // An empty host is left out altogether, so the message has no "host" key rather than an
        // empty object.
        if (!host.isEmpty())
            message.insert(QStringLiteral("host"), host);
        return message;
    }

private:
    // Declared before `paths`, whose initializer reads it: members are initialized in declaration
    // order, whatever the constructor's list says.
    QTemporaryDir m_home;

public:
    Paths paths;
    // The store does its follow-ups itself (view state, watchers, titles) instead of recording them.
    bool ownFollowUps = false;
    FakeClock clock;
    ManualExecutor executor;
    // Declared last so that it is destroyed first, while the clock, executor, paths and the base
    // class's fakes still exist.
    std::unique_ptr<AgentStore> store;
};
