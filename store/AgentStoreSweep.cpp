#include "bridges/ReplyBridges.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/AgentStore.h"
#include "store/TitleIndex.h"

#include <QJsonValue>
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

using namespace Qt::StringLiterals;

// VS Code and desktop-app chats can be closed or archived there without a SessionEnd. When the card opens,
// the store asks the bridges which of them are still open and forgets the settled ones that are not. The
// bridges block, so they are asked on the bridge pool; every answer is applied only after the session is
// looked up and tested again, since it may have changed while the bridge worked. Whatever cannot be told
// keeps the chat.

namespace {

const QString bridgePool = u"bridges"_s;
constexpr std::chrono::seconds sweepInterval{ 5 };
constexpr qint64 quietMs = 10'000;

// Whether the chat titled `title` shows among the tab names; an untitled chat is any "Claude Code" tab.
bool shownIn(const QStringList& names, const QString& title)
{
    return std::any_of(names.cbegin(), names.cend(), [&](const QString& name) {
        return title.isEmpty() ? name.startsWith("Claude Code"_L1) : VSCodeBridge::matchesTitle(name, title);
    });
}

// Whether the desktop app still has the chat open; none when its records cannot tell.
std::optional<bool> stillOpen(const std::optional<DesktopBridge::Record>& record)
{
    if (!record)
        return std::nullopt;
    if (!record->isFound())
        return false;
    const QJsonValue archived = record->object().value("isArchived"_L1);
    return !(archived.isBool() && archived.toBool());
}

// A VS Code chat the process's tabs no longer show, waiting for the off-screen check.
struct Unmatched
{
    QString id;
    QString folder;
};

} // namespace

// What is left of one sweep: the desktop chats first, then one VS Code process after the other.
struct AgentStore::ClosedChats
{
    QStringList desktopIDs;
    std::deque<std::pair<qint32, QStringList>> groups; // VS Code process id, the ids of its chats
};

bool AgentStore::settled(const AgentSession& session) const
{
    return session.status != AgentStatus::working && session.status != AgentStatus::needsInput
        && !session.permission && session.reply.kind() == ReplyState::Kind::idle
        && session.updatedAt.isValid() && session.updatedAt.msecsTo(m_services.clock.now()) > quietMs;
}

void AgentStore::dropClosedChats()
{
    if (m_closedCheck)
        return;
    const Clock::Steady now = m_services.clock.steadyNow();
    if (m_lastClosedCheck && now - *m_lastClosedCheck <= sweepInterval)
        return;

    auto sweep = std::make_shared<ClosedChats>();
    std::map<qint32, QStringList> groups;
    for (const AgentSession& session : std::as_const(m_sessions)) {
        if (session.host.isVSCodeChat())
            groups[session.host.vscodePID].append(session.id);
        else if (session.host.isDesktopChat())
            sweep->desktopIDs.append(session.id);
    }
    if (groups.empty() && sweep->desktopIDs.isEmpty())
        return;
    sweep->desktopIDs.sort();
    for (auto& [pid, ids] : groups) {
        ids.sort();
        sweep->groups.emplace_back(pid, std::move(ids));
    }
    m_lastClosedCheck = now;
    m_closedCheck = TaskHandle();
    sweepClosedChats(sweep);
}

void AgentStore::sweepClosedChats(const std::shared_ptr<ClosedChats>& sweep)
{
    // The workers reach the bridges, never the store: the store may be gone before they finish.
    DesktopBridgeService& desktop = m_services.desktop;
    VSCodeBridgeService& vscode = m_services.vscode;

    if (!sweep->desktopIDs.isEmpty()) {
        const QStringList ids = std::exchange(sweep->desktopIDs, {});
        m_services.executor.detachedThenMain(
            bridgePool, this, [this, &desktop, ids, sweep]() -> std::function<void()> {
                QList<std::optional<bool>> open;
                for (const QString& id : ids)
                    open.append(stillOpen(desktop.record(id)));
                return [this, ids, open, sweep] {
                    QStringList gone;
                    for (qsizetype i = 0; i < ids.size(); ++i) {
                        if (open[i] != false)
                            continue;
                        const auto found = m_sessions.constFind(ids[i]);
                        if (found != m_sessions.cend() && found->host.isDesktopChat() && settled(*found))
                            gone.append(ids[i]);
                    }
                    if (!gone.isEmpty())
                        forget(gone);
                    sweepClosedChats(sweep);
                };
            });
        return;
    }

    if (sweep->groups.empty()) {
        m_closedCheck.reset();
        return;
    }
    auto [pid, ids] = std::move(sweep->groups.front());
    sweep->groups.pop_front();

    // The tab may already show a title the transcript has and the chat has not taken up yet (a rename in
    // VS Code, a title Claude Code wrote after the turn): by transcript, the titles read beside the scan.
    using Titles = QHash<QString, QString>;
    QStringList transcripts;
    for (const QString& id : ids)
        if (const auto found = m_sessions.constFind(id); found != m_sessions.cend() && found->transcript)
            transcripts.append(*found->transcript);

    // Whether the chat, as it is now, may go: still of this process, settled, and not among its tabs.
    const auto closed = [this, pid](const QString& id, const QStringList& names,
                            const Titles& titles) -> const AgentSession* {
        const auto found = m_sessions.constFind(id);
        if (found == m_sessions.cend() || !found->host.isVSCodeChat() || found->host.vscodePID != pid
            || !settled(*found) || shownIn(names, found->title))
            return nullptr;
        const auto fresh = found->transcript ? titles.constFind(*found->transcript) : titles.cend();
        if (fresh != titles.cend() && shownIn(names, *fresh))
            return nullptr;
        return &*found;
    };

    m_services.executor.detachedThenMain(
        bridgePool, this, [this, &vscode, pid, ids, sweep, closed, transcripts]() -> std::function<void()> {
            std::optional<QStringList> names = vscode.openChatNames(pid);
            Titles titles;
            if (names)
                for (const QString& transcript : transcripts)
                    if (std::optional<QString> title = TitleIndex::shared().title(transcript))
                        titles.insert(transcript, *title);
            return [this, &vscode, pid, ids, sweep, closed, names = std::move(names), titles] {
                if (!names) {
                    sweepClosedChats(sweep); // cannot tell: the whole process keeps its chats
                    return;
                }
                QList<Unmatched> unmatched;
                for (const QString& id : ids)
                    if (const AgentSession* session = closed(id, *names, titles))
                        unmatched.append({ id, session->folder });
                if (unmatched.isEmpty()) {
                    sweepClosedChats(sweep);
                    return;
                }
                // A chat of a project whose window sits on another desktop is not scanned there: it stays.
                m_services.executor.detachedThenMain(bridgePool, this,
                    [this, &vscode, pid, sweep, closed, names, titles, unmatched]() -> std::function<void()> {
                        QList<bool> offScreen;
                        for (const Unmatched& chat : unmatched)
                            offScreen.append(vscode.projectWindowOffScreen(chat.folder, pid));
                        return [this, sweep, closed, names, titles, unmatched, offScreen] {
                            QStringList gone;
                            for (qsizetype i = 0; i < unmatched.size(); ++i)
                                if (!offScreen[i] && closed(unmatched[i].id, *names, titles))
                                    gone.append(unmatched[i].id);
                            if (!gone.isEmpty())
                                forget(gone);
                            sweepClosedChats(sweep);
                        };
                    });
            };
        });
}
