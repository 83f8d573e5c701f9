#include "notch/logic/DangerCheck.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/AgentStore.h"
#include "store/HeldRequests.h"
#include "store/StoreFollowUps.h"
#include "store/ToolInput.h"
#include "store/TranscriptReaders.h"
#include "store/hooksocket/HookConnection.h"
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

} // namespace

void AgentStore::toggleNotchVisibility()
{
    setNotchHidden(!m_notchHidden);
    Q_EMIT notchHiddenChanged(m_notchHidden);
    if (!m_notchHidden) {
        restoreHeldRequests();
        return;
    }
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
        const HeldRequest request = entry.value();
        const std::optional<QString> transcript = found->transcript;
        const bool vscodeChat = found->host.isVSCodeChat();
        const QDateTime now = m_services.clock.now();
        m_services.executor.detachedThenMain(u"transcripts"_s, this,
            [this, sessionID, request, transcript, vscodeChat, configFolder, now]() -> std::function<void()> {
                const HeldState verdict = heldVerdict(transcript, request.tool, request.input,
                    request.arrived.addSecs(-matchSlackSeconds), vscodeChat, configFolder, now);
                RequestChecks checks;
                if (verdict == HeldState::pending) {
                    // The danger check can be slow on a hostile command: it stays off the GUI thread.
                    checks.danger = DangerCheck::check(request.tool, request.input);
                    checks.diff = DiffPreview::make(request.tool, request.input);
                }
                return [this, sessionID, request, verdict, checks] {
                    applyHeldVerdict(sessionID, request, verdict, checks);
                };
            });
    }
}

void AgentStore::applyHeldVerdict(
    const QString& sessionID, const HeldRequest& request, HeldState verdict, const RequestChecks& checks)
{
    // Hidden again meanwhile: the request is dropped, not set aside once more.
    if (m_notchHidden)
        return;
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

std::optional<PendingPermission> AgentStore::recoveredPermission(
    const AgentSession& session, const QString& notice, double withinSeconds)
{
    // Only a host with a dialog of its own can take a decision on a card that has no hook.
    const AgentHost& host = session.host;
    if (!(host.isVSCodeChat() || host.isDesktopChat()) || !session.transcript)
        return std::nullopt;
    const std::optional<QString> tool = noticeTool(notice);
    if (!tool || *tool == "AskUserQuestion"_L1)
        return std::nullopt;
    const QDateTime since = m_services.clock.now().addMSecs(-qint64(withinSeconds * 1000));
    const std::optional<QJsonObject> input = openCall(*session.transcript, *tool, since);
    if (!input)
        return std::nullopt;
    return rebuiltCard(
        *tool, *input, { DangerCheck::check(*tool, *input), DiffPreview::make(*tool, *input) });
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
