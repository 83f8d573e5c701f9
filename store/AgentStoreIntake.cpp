/*
 * Takes in hook messages and turns them into changes of a chat's stored state. receive does the
 * slow checks on the calling thread and posts the message through the gate; handle then edits a
 * copy of the chat, lets one method per event change it, and stores it before anything is shown.
 * The outcome of that method decides whether the hook is kept waiting and whether the notch opens.
 * Only a permission request shown as a card keeps its connection, and watchHook reports when that
 * one closes. Every later step finds its card again by chat and permission id, since either may
 * have changed by then.
 */
#include "notch/logic/DangerCheck.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/AgentStore.h"
#include "store/ProjectRoot.h"
#include "store/PromptLine.h"
#include "store/PromptSignal.h"
#include "store/StoreFollowUps.h"
#include "store/ToolInput.h"
#include "store/TranscriptReaders.h"
#include "store/UsageMonitorService.h"
#include "store/hooksocket/HookConnection.h"
#include "store/text/JsonValues.h"
#include "store/text/L10n.h"
#include "store/text/LastPathComponent.h"

using namespace Qt::StringLiterals;
using JsonValues::optionalObject;
using JsonValues::optionalString;

namespace {

constexpr QLatin1StringView permissionRequest = "PermissionRequest"_L1;

// A card's tool: the request's tool name, or a generic name when it has none.
QString cardTool(const QJsonObject& payload)
{
    return optionalString(payload, "tool_name"_L1).value_or(L("Tool"));
}

// Tells whether a request may have outlived its hook: more than 290 seconds old, without
// questions, and in a host with its own dialog. It also demands a transcript, which hookClosed
// then reads without checking. A card that arrived at 12:00:00 qualifies at 12:04:51 but not at
// 12:04:50.
bool longWait(const AgentSession& session, const PendingPermission& card, const QDateTime& now)
{
    const bool hostWithDialog = session.host.isVSCodeChat() || session.host.isDesktopChat();
    return !session.host.isTerminalChat() && hostWithDialog && session.transcript && card.questions.isEmpty()
        && card.arrived.msecsTo(now) > 290'000;
}

} // namespace

void AgentStore::receive(const QJsonObject& message, const std::shared_ptr<HookConnection>& connection)
{
    const QString event = JsonValues::string(message, "event"_L1);
    const QJsonObject payload = JsonValues::object(message, "payload"_L1);
    // The prompt is stamped here, before the message is queued, so the time does not include any
    // wait for the store.
    if (event == "UserPromptSubmit"_L1) {
        if (const std::optional<QString> id = optionalString(payload, "session_id"_L1))
            PromptSignal::shared().stamp(*id, m_services.clock.steadyNow());
    }
    // The danger check can take seconds on a hostile command: it runs here, so the GUI thread never waits for
    // it and a card never shows without its warning.
    RequestChecks checks;
    if (event == permissionRequest) {
        const QString tool = cardTool(payload);
        const QJsonObject input = JsonValues::object(payload, "tool_input"_L1);
        checks.danger = DangerCheck::check(tool, input);
        checks.diff = DiffPreview::make(tool, input);
    } else if (event == "Notification"_L1) {
        checks.noticed = readNotice(message, payload);
    }
    // The checks travel with their message, so handle never has to pair a result with a request.
    m_gate->post(
        [message, connection, checks](AgentStore& store) { store.handle(message, connection, checks); });
}

// Works on a copy of the chat until setSession, so the event methods must change the session they
// are given; a change made to m_sessions meanwhile would be overwritten for this chat.
void AgentStore::handle(const QJsonObject& message, const std::shared_ptr<HookConnection>& connection,
    const RequestChecks& checks)
{
    const QDateTime now = m_services.clock.now();
    const QString event = JsonValues::string(message, "event"_L1);
    const QJsonObject payload = JsonValues::object(message, "payload"_L1);
    // Messages without a session id all share one chat named "default".
    const QString id = JsonValues::string(payload, "session_id"_L1, u"default"_s);
    const QString cwd = JsonValues::string(payload, "cwd"_L1);
    const std::optional<QString> transcriptPath = optionalString(payload, "transcript_path"_L1);

    // An unknown chat starts from a fresh session, and only then is its source set; later messages
    // leave the source alone.
    AgentSession session = m_sessions.value(id, AgentSession(id, now));
    if (!m_sessions.contains(id))
        session.source = JsonValues::string(message, "source"_L1, u"claude"_s);
    // The folder is fixed by the first message that carries a working directory. Later ones do not
    // move the chat, even if the agent changes directory.
    if (session.folder.isEmpty() && !cwd.isEmpty()) {
        session.folder = projectRoot(cwd, transcriptPath);
        session.project = lastPathComponent(session.folder);
    }
    session.updatedAt = now;
    // Host and transcript follow the newest message that names them; a message without them leaves
    // the stored values.
    if (const std::optional<QJsonObject> host = optionalObject(message, "host"_L1))
        session.host = AgentHost(*host);
    if (transcriptPath)
        session.transcript = *transcriptPath;

    Outcome outcome;
    if (event == "SessionStart"_L1) {
        session.status = AgentStatus::idle;
    } else if (event == "UserPromptSubmit"_L1) {
        promptSubmitted(session, payload, transcriptPath);
    } else if (event == "Notification"_L1) {
        // Set only while notified runs: recoveredPermission uses this result instead of reading
        // the transcript again, provided transcript, notice and time window all match.
        m_noticeRead = checks.noticed;
        outcome = notified(session, payload);
        m_noticeRead.reset();
    } else if (event == permissionRequest) {
        outcome = permissionRequested(session, payload, connection, checks, now);
    } else if (event == "Stop"_L1) {
        stopped(session, transcriptPath);
    } else if (event == "SessionEnd"_L1) {
        // The chat is gone: nothing of this message is stored and nothing is shown.
        connection->close();
        forget(id);
        return;
    }

    // Stored before the follow-ups run, because they get only the chat's id and not this copy.
    setSession(session);
    if (!outcome.keep)
        connection->close();
    // A hidden notch still has its chats kept up to date; only the showing is skipped.
    if (m_notchHidden)
        return;
    if (event == "Stop"_L1)
        m_followUps.announce(id);
    else if (!outcome.quiet)
        m_followUps.show(id, outcome.autoCollapse);
}

// A new prompt ends what was set aside for the chat, including a verdict still being worked out.
// The message is emptied, which also lets the next notice fill it.
void AgentStore::promptSubmitted(
    AgentSession& session, const QJsonObject& payload, const std::optional<QString>& transcriptPath)
{
    dropHeld(session.id);
    session.status = AgentStatus::working;
    m_unreadIDs.remove(session.id);
    session.setMessage(QString());
    if (session.reply.kind() == ReplyState::Kind::sent)
        session.reply = ReplyState::idle(); // a failed reply keeps its message on the reply bar
    if (const std::optional<QString> prompt = optionalString(payload, "prompt"_L1)) {
        const PromptLine line = parsePrompt(*prompt);
        // Browser and task change only when the prompt line yields them, so a prompt without a
        // task keeps the previous one.
        if (line.browser)
            session.browser = *line.browser;
        if (line.task)
            session.task = *line.task;
    }
    if (transcriptPath)
        m_followUps.refreshTitle(session.id, *transcriptPath);
}

AgentStore::Outcome AgentStore::notified(AgentSession& session, const QJsonObject& payload)
{
    Outcome outcome{ .quiet = false };
    const QString notice = JsonValues::string(payload, "message"_L1);
    if (!notice.isEmpty() && session.message().isEmpty()) // a notice never replaces a message
        session.setMessage(notice);
    // The card on show already stands for a request, so it is only marked as being in the host's
    // dialog and no second card is built.
    if (session.permission) {
        session.permission->inDialog = true;
        return outcome;
    }
    session.status = AgentStatus::needsInput;
    if (m_notchHidden)
        return outcome;
    std::optional<PendingPermission> card
        = m_followUps.recoveredPermission(session, notice, noticeWindowSeconds);
    if (!card)
        return outcome;
    // A rebuilt card counts as arrived when it was rebuilt, which can be long after the request,
    // so the watch looks back ten minutes. It has to come before the move below, which empties the
    // card.
    if (session.transcript)
        m_followUps.watchTranscript(session.id, card->id, card->toolName, card->rawInput, *session.transcript,
            card->arrived.addSecs(-600));
    session.permission = std::move(card);
    outcome.autoCollapse = true;
    return outcome;
}

// Replaces the chat's card with one for this request and leaves its hook open for the answer.
// While the notch is hidden, it keeps a note for restoreHeldRequests instead, and handle closes
// the hook.
AgentStore::Outcome AgentStore::permissionRequested(AgentSession& session, const QJsonObject& payload,
    const std::shared_ptr<HookConnection>& connection, const RequestChecks& checks, const QDateTime& now)
{
    Outcome outcome{ .quiet = false };
    // Only the newest request of a chat is held; the older hook gets no answer.
    if (session.permission && session.permission->connection)
        session.permission->connection->close();
    session.status = AgentStatus::needsInput;
    if (m_notchHidden) {
        m_heldWhileHidden.insert(session.id,
            HeldRequest{ JsonValues::string(payload, "tool_name"_L1),
                JsonValues::object(payload, "tool_input"_L1), now });
        session.permission.reset();
        return outcome;
    }
    // A newer request supersedes one set aside whose verdict is still being worked out.
    m_heldChecks.remove(session.id);

    PendingPermission card;
    card.toolName = cardTool(payload);
    card.rawInput = JsonValues::object(payload, "tool_input"_L1);
    card.summary = summarize(card.toolName, card.rawInput);
    card.connection = connection;
    // The questions also steer other code: they select the question layout for the card's height
    // and rule out the long-wait check once the hook closes.
    if (card.toolName == "AskUserQuestion"_L1)
        card.questions = parseQuestions(card.rawInput);
    card.danger = checks.danger;
    card.diff = checks.diff;
    card.arrived = now;
    // Both watches carry the card's id, so a late report about an older card cannot remove this
    // one. The transcript is searched from ten seconds before the hook arrived, to include a call
    // written just ahead of it.
    watchHook(connection, session.id, card.id);
    if (session.transcript)
        m_followUps.watchTranscript(
            session.id, card.id, card.toolName, card.rawInput, *session.transcript, now.addSecs(-10));
    session.permission = std::move(card);
    // Without this, handle would close the connection and the card could no longer be answered
    // through its hook.
    outcome.keep = true;
    return outcome;
}

// The turn is over, so a request still open is closed without an answer, and one set aside is
// forgotten and will not return when the notch is shown.
void AgentStore::stopped(AgentSession& session, const std::optional<QString>& transcriptPath)
{
    dropHeld(session.id);
    m_services.usage.refresh(true);
    if (session.permission && session.permission->connection)
        session.permission->connection->close();
    session.permission.reset();
    session.status = AgentStatus::done;
    if (transcriptPath)
        m_followUps.refreshLastReplyAndTitle(session.id, *transcriptPath);
}

void AgentStore::watchHook(
    const std::shared_ptr<HookConnection>& connection, const QString& sessionID, const QUuid& permissionID)
{
    // The callback holds the gate weakly: it does not keep the gate alive, and a hook that closes
    // after the gate is gone does nothing. The work is posted, so hookClosed runs on the store's
    // side.
    connection->watch([gate = std::weak_ptr(m_gate), sessionID, permissionID] {
        if (const std::shared_ptr<Gate> open = gate.lock())
            open->post(
                [sessionID, permissionID](AgentStore& store) { store.hookClosed(sessionID, permissionID); });
    });
}

// Does nothing if the chat is gone, its card was removed, or a newer card has taken its place.
// Otherwise a short wait drops the card at once, and a long one lets the transcript decide.
void AgentStore::hookClosed(const QString& sessionID, const QUuid& permissionID)
{
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend() || !found->permission || found->permission->id != permissionID)
        return;
    const AgentSession& session = *found;
    const PendingPermission& card = *session.permission;
    if (!longWait(session, card, m_services.clock.now())) {
        permissionGone(sessionID, permissionID);
        return;
    }
    // An old request of a host with its own dialog may still be open there although the hook gave up: ask
    // the transcript before the card goes.
    const QString transcript = *session.transcript;
    const QString tool = card.toolName;
    const QJsonObject input = card.rawInput;
    const QDateTime since = card.arrived.addSecs(-30);
    m_services.executor.detachedThenMain(u"transcripts"_s, this,
        [this, transcript, tool, input, since, sessionID, permissionID]() -> std::function<void()> {
            const bool settled = transcriptCalls(transcript, tool, input, since).settled();
            return [this, settled, sessionID, permissionID] {
                // Looked up afresh, since the chat may have ended or its card been replaced during
                // the read.
                const auto again = m_sessions.constFind(sessionID);
                if (again == m_sessions.cend() || !again->permission || again->permission->id != permissionID)
                    return;
                if (settled) {
                    permissionGone(sessionID, permissionID);
                    return;
                }
                // Still open: the card stays and is marked as being in the host's dialog, as its
                // own hook can no longer carry a decision.
                AgentSession kept = *again;
                kept.permission->inDialog = true;
                kept.status = AgentStatus::needsInput;
                // Claude Code's own words, the same in every interface language.
                kept.setMessage("Claude needs your permission to use "_L1 + kept.permission->toolName);
                kept.updatedAt = m_services.clock.now();
                setSession(kept);
            };
        });
}

// Removes the card and takes the chat to be working again. The id is checked here too, so a
// repeated call has no effect.
void AgentStore::permissionGone(const QString& sessionID, const QUuid& permissionID)
{
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend() || !found->permission || found->permission->id != permissionID)
        return;
    AgentSession session = *found;
    session.permission.reset();
    session.status = AgentStatus::working;
    session.updatedAt = m_services.clock.now();
    setSession(session);
    m_followUps.scheduleCollapse(0.5);
}
