#include "bridges/ReplyBridges.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/AgentStore.h"
#include "store/ExtensionLogs.h"
#include "store/StoreFollowUps.h"
#include "store/TitleIndex.h"
#include "store/TranscriptReaders.h"
#include "store/hooksocket/HookConnection.h"
#include "store/text/L10n.h"

#include <chrono>

using namespace Qt::StringLiterals;

// Allow and Deny on a permission card. The answer normally goes back on the hook connection the intake held.
// A desktop chat, and a VS Code chat whose connection can no longer carry it, are answered by pressing the
// button in the host's own dialog instead. A hook answer to a VS Code chat is then checked against the
// transcript and the extension's log, because the extension may refuse it; the button is then pressed too.
// Every job remembers the card's id and changes the card only while the session still holds that card.

namespace {

constexpr int confirmationPolls = 8;
constexpr std::chrono::milliseconds confirmationPause{ 250 };
constexpr double logsWithin = 600; // seconds
const QString transcripts = u"transcripts"_s;

} // namespace

// Bridge jobs block for seconds; they never share threads with the transcript reads.
const QString AgentStore::bridgePool = u"bridges"_s;

struct AgentStore::HookDecision
{
    QString sessionID;
    QUuid permissionID;
    bool allow = false;
    QString note;
    QString tool;
    QJsonObject input;
    QString transcript;
    QDateTime since;
    QDateTime decidedAt;
    QStringList logs; // the extension logs, listed once per confirmation
};

QJsonObject AgentStore::decisionObject(bool allow, const QString& note)
{
    if (allow)
        return { { u"behavior"_s, u"allow"_s } };
    // The note is an argument of the text, never its template.
    const QString message = note.isEmpty() ? L(u"The user denied this in Wendary."_s)
                                           : L(u"The user denied this and wrote: %@"_s, note);
    return { { u"behavior"_s, u"deny"_s }, { u"message"_s, message } };
}

QString AgentStore::notReachedText()
{
    return L(u"Claude may still be waiting for your answer. Answer in the Claude Code window."_s);
}

void AgentStore::decide(const QString& sessionID, bool allow, const QString& message)
{
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend() || !found->permission || found->permission->sending)
        return;
    const QString note = allow ? QString() : message.trimmed();
    const QUuid permissionID = found->permission->id;
    releaseKeyboard();
    // Giving the keyboard back runs the shell's code, which may change the chats: look the card up again.
    const auto again = m_sessions.constFind(sessionID);
    if (again == m_sessions.cend() || !again->permission || again->permission->id != permissionID
        || again->permission->sending)
        return;

    AgentSession session = *again;
    PendingPermission& card = *session.permission;
    const bool connected = card.connection && card.connection->canAnswer();
    if (session.host.isDesktopChat() || (session.host.isVSCodeChat() && !connected)) {
        decideInVSCode(sessionID, allow, note);
        return;
    }
    if (!send(card, decisionObject(allow, note))) {
        // The hook went away or could not be written to: the answer never reached Claude Code.
        if (session.host.isVSCodeChat()) {
            decideInVSCode(sessionID, allow, note);
            return;
        }
        card.error = notReachedText();
        setSession(session);
        return;
    }
    if (session.host.isVSCodeChat() && session.transcript) {
        card.sending = true;
        setSession(session);
        confirmHookDecision({ sessionID, card.id, allow, note, card.toolName, card.rawInput,
            *session.transcript, card.arrived.addSecs(-30), m_services.clock.now(), {} });
        return;
    }
    cardAnswered(session, 1.5);
}

void AgentStore::confirmHookDecision(const HookDecision& decision)
{
    const QString config = m_services.paths.configHome();
    const QDateTime now = m_services.clock.now();
    m_services.executor.detachedThenMain(transcripts, this,
        [this, decision = HookDecision(decision), config, now]() mutable -> std::function<void()> {
            decision.logs = claudeExtensionLogs(logsWithin, config, now);
            return [this, shared = std::make_shared<const HookDecision>(std::move(decision))] {
                confirmationPoll(shared, 1);
            };
        });
}

void AgentStore::confirmationPoll(const std::shared_ptr<const HookDecision>& decision, int poll)
{
    m_services.clock.after(confirmationPause, this, [this, decision, poll] {
        m_services.executor.detachedThenMain(
            transcripts, this, [this, decision, poll]() -> std::function<void()> {
                const bool settled
                    = transcriptCalls(decision->transcript, decision->tool, decision->input, decision->since)
                          .answerTaken();
                const bool refused = !settled
                    && hookRefused(decision->logs, decision->tool, decision->decidedAt.addSecs(-1));
                return [this, decision, poll, settled, refused] {
                    if (settled || refused || poll == confirmationPolls)
                        confirmationDone(*decision, !refused); // no sign in every poll counts as accepted
                    else
                        confirmationPoll(decision, poll + 1);
                };
            });
    });
}

void AgentStore::cardAnswered(AgentSession session, double collapseAfter)
{
    session.permission.reset();
    session.status = AgentStatus::working;
    session.updatedAt = m_services.clock.now();
    setSession(session);
    m_followUps.scheduleCollapse(collapseAfter);
}

void AgentStore::confirmationDone(const HookDecision& decision, bool settled)
{
    const auto found = m_sessions.constFind(decision.sessionID);
    if (found == m_sessions.cend() || !found->permission || found->permission->id != decision.permissionID)
        return;
    AgentSession session = *found;
    if (settled) {
        cardAnswered(session, 1);
        return;
    }
    // The extension refused the hook's answer and shows its own dialog: press the button there.
    session.permission->sending = false;
    session.permission->inDialog = true;
    setSession(session);
    decideInVSCode(decision.sessionID, decision.allow, decision.note);
}

void AgentStore::decideInVSCode(const QString& sessionID, bool allow, const QString& note)
{
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend() || !found->permission)
        return;
    AgentSession session = *found;
    PendingPermission& card = *session.permission;
    card.sending = true;
    card.error.reset();
    setSession(session);
    cancelCollapse();
    releaseKeyboard();

    struct Job
    {
        std::optional<QString> transcript;
        QString title;
        QString folder;
        qint32 pid = 0;
        bool desktop = false;
        PermissionMatch request;
        QString tool;
        QJsonObject input;
        QDateTime since;
        QUuid permissionID;
        bool allow = false;
        QString note;
        QString sessionID;
    };
    const Job job{ session.transcript, session.title, session.folder, session.host.vscodePID,
        session.host.isDesktopChat(), PermissionMatch(card.toolName, card.rawInput), card.toolName,
        card.rawInput, card.arrived.addSecs(-30), card.id, allow, note, sessionID };
    VSCodeBridgeService& vscode = m_services.vscode;
    DesktopBridgeService& desktop = m_services.desktop;
    m_services.executor.detachedThenMain(
        bridgePool, this, [this, job, &vscode, &desktop]() -> std::function<void()> {
            DeliveryResult result;
            if (job.desktop) {
                result = desktop.decide(job.allow, job.request, job.sessionID);
            } else {
                const QString title = TitleIndex::shared().titleOr(job.transcript, job.title);
                result = vscode.alone(
                    [&] { return vscode.decideNow(job.allow, job.request, title, job.pid, job.folder); });
            }
            std::optional<QString> failure;
            if (result) {
                // Settled some other way meanwhile; or no dialog left to press, which only a note still
                // needs.
                const bool answered = job.transcript
                    && transcriptCalls(*job.transcript, job.tool, job.input, job.since).answerTaken();
                const bool noDialog
                    = job.note.isEmpty() && result->kind() == ReplyError::Case::permissionNotFound;
                if (!answered && !noDialog)
                    failure = result->errorDescription();
            }
            return [this, job, failure] {
                hostDecisionDone(job.sessionID, job.permissionID, job.note, failure);
            };
        });
}

void AgentStore::hostDecisionDone(const QString& sessionID, const QUuid& permissionID, const QString& note,
    const std::optional<QString>& failure)
{
    const auto found = m_sessions.constFind(sessionID);
    const bool sameCard
        = found != m_sessions.cend() && found->permission && found->permission->id == permissionID;
    if (failure) {
        if (!sameCard)
            return;
        AgentSession session = *found;
        session.permission->sending = false;
        session.permission->error = failure;
        setSession(session);
        return;
    }
    if (sameCard) {
        AgentSession session = *found;
        if (session.permission->connection)
            session.permission->connection->close();
        session.permission.reset();
        session.status = AgentStatus::working;
        if (note.isEmpty())
            session.updatedAt = m_services.clock.now();
        setSession(session);
        if (note.isEmpty())
            m_followUps.scheduleCollapse(1.2);
    }
    // The dialog only takes Allow or Deny; the note follows as a message, even when the card has changed.
    if (!note.isEmpty())
        handOnDenialNote(sessionID, note);
}

void AgentStore::handOnDenialNote(const QString& sessionID, const QString& note)
{
    const auto found = m_sessions.constFind(sessionID);
    if (found == m_sessions.cend())
        return;
    // Sent on as a reply when the chat can take one now; a failed delivery keeps it as the draft.
    if (found->host.canReply() && found->reply.kind() != ReplyState::Kind::sending) {
        reply(sessionID, note, QList<QUrl>());
        if (m_sessions.value(sessionID).reply.kind() == ReplyState::Kind::sending) {
            m_notesInFlight.insert(sessionID, note);
            return;
        }
    }
    keepNoteAsDraft(sessionID, note);
}

void AgentStore::keepNoteAsDraft(const QString& sessionID, const QString& note)
{
    // Ahead of anything typed meanwhile, so the note is never lost: the reply bar shows it ready to send.
    const QString draft = m_drafts.value(sessionID);
    setDraft(sessionID, draft.isEmpty() ? note : note + u'\n' + draft);
}
