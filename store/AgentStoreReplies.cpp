#include "bridges/ReplyBridges.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/AgentStore.h"
#include "store/PromptSignal.h"
#include "store/StoreFollowUps.h"
#include "store/TitleIndex.h"

using namespace Qt::StringLiterals;

// Typed replies: the chat's host application takes them through its bridge in detached work on the bridge
// pool, and the outcome comes back as the session's reply state. Also the image files attached to a chat's
// next reply.

namespace {

// How long a quiet VS Code attempt waits for Claude Code to report the prompt before it counts as lost.
constexpr double quietWindowSeconds = 1.5;

enum class ReplyRoute { terminal, desktop, vscode };

ReplyRoute replyRoute(const AgentHost& host)
{
    if (host.terminalApp())
        return ReplyRoute::terminal;
    if (host.isDesktopChat())
        return ReplyRoute::desktop;
    return ReplyRoute::vscode;
}

// The quiet attempt's failures after which the text may not be in the chat: the loud attempt follows.
bool retryLoudly(const ReplyError& error)
{
    switch (error.kind()) {
    case ReplyError::Case::inputNotFound:
    case ReplyError::Case::notAccepted:
    case ReplyError::Case::pressEnter:
        return true;
    default:
        return false;
    }
}

ReplyState outcome(const DeliveryResult& result)
{
    return result ? ReplyState::failed(result->errorDescription()) : ReplyState::sent();
}

} // namespace

// What a delivery job takes along from the GUI thread: copies only.
struct AgentStore::ReplyJob
{
    QString sessionID;
    QString text;
    QList<QUrl> pics;
    std::optional<QString> transcript;
    QString title;
    QString folder;
    AgentHost host;
    bool quiet = false;
    QDateTime started;
    Clock::Steady startedSteady;
    std::function<std::optional<qint32>()> frontmostPID;

    ReplyState deliver(const StoreServices& services) const;
    DeliveryResult deliverToVSCode(const StoreServices& services, const QString& chatTitle) const;
};

void AgentStore::reply(
    const QString& sessionID, const QString& text, const std::optional<QList<QUrl>>& images)
{
    const QString trimmed = text.trimmed();
    const QList<QUrl> pics = images.value_or(m_attachments.value(sessionID));
    const bool clearAttachments = !images.has_value();
    std::optional<AgentSession> session = this->session(sessionID);
    if (!session || (trimmed.isEmpty() && pics.isEmpty())
        || session->reply.kind() == ReplyState::Kind::sending)
        return;
    if (!session->host.canReply()) {
        session->reply = ReplyState::failed(ReplyError(ReplyError::Case::unsupported).errorDescription());
        setSession(*session);
        return;
    }
    session->reply = ReplyState::sending();
    setSession(*session);
    cancelCollapse();
    releaseKeyboard();

    ReplyJob job{ sessionID, trimmed, pics, session->transcript, session->title, session->folder,
        session->host, session->status != AgentStatus::working && !trimmed.isEmpty() && pics.isEmpty(),
        m_services.clock.now(), m_services.clock.steadyNow(), frontmostPID };
    // The services outlive the store; the job holds its own copy of them in case the store goes first.
    m_services.executor.detachedThenMain(bridgePool, this,
        [this, services = m_services, job = std::move(job), clearAttachments]() -> std::function<void()> {
            const ReplyState state = job.deliver(services);
            return [this, state, sessionID = job.sessionID, started = job.started,
                       used = clearAttachments ? job.pics : QList<QUrl>()] {
                replyFinished(sessionID, state, started, used);
            };
        });
}

ReplyState AgentStore::ReplyJob::deliver(const StoreServices& services) const
{
    switch (replyRoute(host)) {
    case ReplyRoute::terminal: {
        const TerminalResult result = services.terminal.send(text, host.tty, *host.terminalApp(), pics);
        return result ? ReplyState::failed(result->errorDescription()) : ReplyState::sent();
    }
    case ReplyRoute::desktop:
        return outcome(services.desktop.reply(text, sessionID, pics));
    case ReplyRoute::vscode:
        break;
    }
    const QString chatTitle = TitleIndex::shared().titleOr(transcript, title);
    return outcome(services.vscode.alone([&] { return deliverToVSCode(services, chatTitle); }));
}

DeliveryResult AgentStore::ReplyJob::deliverToVSCode(
    const StoreServices& services, const QString& chatTitle) const
{
    VSCodeBridgeService& vscode = services.vscode;
    const qint32 pid = host.vscodePID;
    const std::optional<qint32> front = frontmostPID();
    if (!quiet || front == pid)
        return vscode.send(text, chatTitle, pid, folder, true, pics, {});

    // VS Code stays behind: the text only counts once Claude Code reports the prompt.
    const DeliveryResult quietly = vscode.send(text, chatTitle, pid, folder, false, {}, {});
    if (quietly && !retryLoudly(*quietly))
        return quietly;
    Clock& clock = services.clock;
    if (!quietly && PromptSignal::shared().wait(sessionID, startedSteady, quietWindowSeconds, clock))
        return std::nullopt;
    // Brought forward this time; a prompt that arrived late meanwhile is not typed a second time.
    const auto arrived = [sessionID = sessionID, since = startedSteady, &clock](double timeout) {
        return PromptSignal::shared().wait(sessionID, since, timeout, clock);
    };
    return vscode.send(text, chatTitle, pid, folder, true, pics, arrived);
}

void AgentStore::replyFinished(const QString& sessionID, const ReplyState& state, const QDateTime& started,
    const QList<QUrl>& usedAttachments)
{
    const std::optional<QString> note
        = m_notesInFlight.contains(sessionID) ? std::optional(m_notesInFlight.take(sessionID)) : std::nullopt;
    std::optional<AgentSession> session = this->session(sessionID);
    if (!session)
        return;
    session->reply = state;
    const bool sent = state.kind() == ReplyState::Kind::sent;
    if (sent) {
        // Only the attachments that went: one attached while the reply was sending waits for the next.
        if (const auto found = m_attachments.find(sessionID); found != m_attachments.end()) {
            for (const QUrl& file : usedAttachments)
                found->removeOne(file);
            if (found->isEmpty())
                m_attachments.erase(found);
        }
        // A hook event since the reply began set the status that holds now.
        if (session->updatedAt < started) {
            session->status = AgentStatus::working;
            session->updatedAt = m_services.clock.now();
        }
    }
    setSession(*session);
    if (note && !sent)
        keepNoteAsDraft(sessionID, *note);
    if (sent)
        m_followUps.scheduleCollapse(1.2);
}

bool AgentStore::attach(const QList<QUrl>& files)
{
    const std::optional<AgentSession> shown = focused();
    if (!m_expanded || !shown || !shown->host.canReply()
        || shown->host.terminalApp() == TerminalBridge::App::ghostty || shown->permission || files.isEmpty())
        return false;
    m_attachments[shown->id].append(files);
    cancelCollapse();
    Q_EMIT changed();
    return true;
}

void AgentStore::detach(const QUrl& file, const QString& sessionID)
{
    const auto found = m_attachments.find(sessionID);
    if (found == m_attachments.end())
        return;
    found->removeAll(file);
    if (found->isEmpty())
        m_attachments.erase(found);
    Q_EMIT changed();
}
