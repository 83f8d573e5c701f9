#include "notch/logic/DangerCheck.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/AgentStore.h"
#include "store/HeldRequests.h"
#include "store/StoreFollowUps.h"
#include "store/ToolInput.h"
#include "store/hooksocket/HookConnection.h"
#include "store/text/JsonValues.h"
#include "store/text/L10n.h"

#include <utility>

using namespace Qt::StringLiterals;

// The hidden notch: while it is hidden no hook waits on the store. Hiding lets every held hook go unanswered
// and keeps a note per chat; showing again asks the transcripts which of those requests are still open and
// brings back a card only for those. Such a card, like one rebuilt from Claude Code's notice, has no hook to
// answer on: decisions on it go through the host application.

namespace {

// A card's request is matched in the transcript from a little before its hook arrived.
constexpr qint64 matchSlackSeconds = 30;

QDateTime noticeSince(const QDateTime& now, double withinSeconds)
{
    return now.addMSecs(-qint64(withinSeconds * 1000));
}

} // namespace

void AgentStore::toggleNotchVisibility()
{
    setNotchHidden(!m_notchHidden);
    Q_EMIT notchHiddenChanged(m_notchHidden);
    if (!m_notchHidden) {
        restoreHeldRequests();
        return;
    }
    m_heldChecks.clear();
    cancelCollapse();
    m_hovering = false;
    m_pinnedID.reset();
    setExpanded(false);

    QHash<QString, AgentSession> sessions = m_sessions;
    bool released = false;
    for (AgentSession& session : sessions) {
        if (!session.permission)
            continue;
        const PendingPermission& card = *session.permission;
        m_heldWhileHidden.insert(session.id, HeldRequest{ card.toolName, card.rawInput, card.arrived });
        if (card.connection)
            card.connection->close();
        // The status stays: the chat still waits, now in Claude Code's own window.
        session.permission.reset();
        released = true;
    }
    if (released)
        setSessions(std::move(sessions));
}

void AgentStore::restoreHeldRequests()
{
    const QHash<QString, HeldRequest> held = std::exchange(m_heldWhileHidden, {});
    const QString configFolder = m_services.paths.configHome();
    for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
        const auto found = m_sessions.constFind(entry.key());
        if (found == m_sessions.cend() || found->status != AgentStatus::needsInput || found->permission)
            continue;
        const QString sessionID = entry.key();
        const QUuid ticket = QUuid::createUuid();
        m_heldChecks.insert(sessionID, ticket);
        const HeldRequest request = entry.value();
        const std::optional<QString> transcript = found->transcript;
        const bool vscodeChat = found->host.isVSCodeChat();
        const QDateTime now = m_services.clock.now();
        m_services.executor.detachedThenMain(u"transcripts"_s, this,
            [this, sessionID, ticket, request, transcript, vscodeChat, configFolder,
                now]() -> std::function<void()> {
                const HeldState verdict = heldVerdict(transcript, request.tool, request.input,
                    request.arrived.addSecs(-matchSlackSeconds), vscodeChat, configFolder, now);
                RequestChecks checks;
                if (verdict == HeldState::pending) {
                    // The danger check can be slow on a hostile command: it stays off the GUI thread.
                    checks.danger = DangerCheck::check(request.tool, request.input);
                    checks.diff = DiffPreview::make(request.tool, request.input);
                }
                return [this, sessionID, ticket, request, verdict, checks] {
                    applyHeldVerdict(sessionID, ticket, request, verdict, checks);
                };
            });
    }
}

void AgentStore::applyHeldVerdict(const QString& sessionID, const QUuid& ticket, const HeldRequest& request,
    HeldState verdict, const RequestChecks& checks)
{
    // Hidden again meanwhile, or the chat moved on: the request is dropped, not set aside once more.
    if (m_notchHidden || m_heldChecks.value(sessionID) != ticket)
        return;
    m_heldChecks.remove(sessionID);
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend() || found->status != AgentStatus::needsInput || found->permission)
        return;
    AgentSession session = *found;
    switch (verdict) {
    case HeldState::answered:
        session.status = AgentStatus::working;
        break;
    case HeldState::pending: {
        PendingPermission card = rebuiltCard(request.tool, request.input, checks);
        if (session.transcript)
            m_followUps.watchTranscript(session.id, card.id, card.toolName, card.rawInput,
                *session.transcript, request.arrived.addSecs(-matchSlackSeconds));
        session.permission = std::move(card);
        break;
    }
    case HeldState::unknown:
        session.setMessage(
            L("Claude may still be waiting for your answer. Answer in the Claude Code window."));
        break;
    }
    session.updatedAt = m_services.clock.now();
    setSession(session);
}

void AgentStore::dropHeld(const QString& sessionID)
{
    m_heldWhileHidden.remove(sessionID);
    m_heldChecks.remove(sessionID);
}

std::optional<PendingPermission> AgentStore::recoveredPermission(
    const AgentSession& session, const QString& notice, double withinSeconds)
{
    // Only a host with a dialog of its own can take a decision on a card that has no hook.
    const AgentHost& host = session.host;
    if (!(host.isVSCodeChat() || host.isDesktopChat()) || !session.transcript)
        return std::nullopt;
    // The intake has read the transcript for the notice it is handling; anything else is read here.
    const bool readAhead = m_noticeRead && m_noticeRead->transcript == *session.transcript
        && m_noticeRead->notice == notice && m_noticeRead->withinSeconds == withinSeconds;
    const std::optional<NoticedRequest> request = readAhead
        ? m_noticeRead->request
        : noticedRequest(*session.transcript, notice, noticeSince(m_services.clock.now(), withinSeconds));
    if (!request)
        return std::nullopt;
    RequestChecks checks;
    checks.danger = request->danger;
    checks.diff = request->diff;
    return rebuiltCard(request->tool, request->input, checks);
}

std::optional<AgentStore::NoticeRead> AgentStore::readNotice(
    const QJsonObject& message, const QJsonObject& payload) const
{
    // Without both, the chat's stored host and transcript decide, on the GUI thread.
    const std::optional<QJsonObject> host = JsonValues::optionalObject(message, "host"_L1);
    const std::optional<QString> transcript = JsonValues::optionalString(payload, "transcript_path"_L1);
    if (!host || !transcript)
        return std::nullopt;
    const AgentHost chatHost(*host);
    if (!(chatHost.isVSCodeChat() || chatHost.isDesktopChat()))
        return std::nullopt;
    const QString notice = JsonValues::string(payload, "message"_L1);
    return NoticeRead{ *transcript, notice, noticeWindowSeconds,
        noticedRequest(*transcript, notice, noticeSince(m_services.clock.now(), noticeWindowSeconds)) };
}

PendingPermission AgentStore::rebuiltCard(
    const QString& tool, const QJsonObject& input, const RequestChecks& checks) const
{
    PendingPermission card;
    card.toolName = tool;
    card.rawInput = input;
    card.summary = summarize(tool, input);
    card.connection = std::make_shared<HookConnection>(-1); // no socket: it can never carry an answer
    card.danger = checks.danger;
    card.diff = checks.diff;
    card.arrived = m_services.clock.now();
    card.inDialog = true;
    return card;
}
