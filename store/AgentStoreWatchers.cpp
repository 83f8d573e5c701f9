/*
 * Applies what detached transcript reads find to m_sessions, through setSession or permissionGone.
 * The title and reply refreshes run once per call, while two loops re-arm themselves: one follows
 * a single permission card every 1.5 s, the other goes over the working sessions every 3 s. A pass
 * waits on the clock, reads in detached work, then finds the session again and compares it with
 * what the pass started from. The next pass is armed only when the current one has finished, so
 * passes of one loop do not overlap.
 */
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/AgentStore.h"
#include "store/FinishedTurn.h"
#include "store/TitleIndex.h"
#include "store/TranscriptReaders.h"
#include "store/hooksocket/HookConnection.h"

#include <chrono>

using namespace Qt::StringLiterals;

// What the store learns from the transcripts without a hook event: titles, the last reply, requests answered
// elsewhere and turns that ended without a Stop. Files are read in detached work; every result is applied
// only after the session is looked up again, so an event that came in meanwhile wins.

namespace {

constexpr std::chrono::milliseconds transcriptPoll{ 1500 };
constexpr std::chrono::milliseconds interruptPoll{ 3000 };
const QString transcripts = u"transcripts"_s;

// Tested when candidates are gathered and again before a verdict is applied, since a permission or
// a new status may arrive during the read.
bool watchable(const AgentSession& session)
{
    return session.status == AgentStatus::working && !session.permission;
}

} // namespace

void AgentStore::refreshTitle(const QString& sessionID, const QString& transcript)
{
    // The outer function runs detached and leaves m_sessions alone; the function it returns does
    // the lookup and the write. Returning an empty one ends the refresh without a write.
    m_services.executor.detachedThenMain(
        transcripts, this, [this, sessionID, transcript]() -> std::function<void()> {
            std::optional<QString> title = TitleIndex::shared().title(transcript);
            if (!title)
                return {};
            return [this, sessionID, title = std::move(*title)] {
                const auto found = m_sessions.constFind(sessionID);
                if (found == m_sessions.cend() || found->title == title)
                    return; // an unchanged title writes nothing
                AgentSession session = *found;
                session.title = title;
                setSession(session);
            };
        });
}

void AgentStore::refreshLastReplyAndTitle(const QString& sessionID, const QString& transcript)
{
    m_services.executor.detachedThenMain(
        transcripts, this, [this, sessionID, transcript]() -> std::function<void()> {
            FinishedTurn turn = FinishedTurn::read(transcript, TitleIndex::shared());
            if (!turn.title && !turn.lastReply)
                return {};
            return [this, sessionID, turn = std::move(turn)] {
                const auto found = m_sessions.constFind(sessionID);
                if (found == m_sessions.cend())
                    return;
                AgentSession session = *found;
                // Title and reply are judged separately: a session that is working again still
                // gets its new title, but not the old reply.
                const bool retitled = turn.title && session.title != *turn.title;
                if (retitled)
                    session.title = *turn.title;
                // A new prompt made the chat work again meanwhile: the reply read belongs to the old turn.
                const bool replied = turn.lastReply && session.status == AgentStatus::done;
                if (replied)
                    session.setMessage(*turn.lastReply);
                if (retitled || replied)
                    setSession(session); // one write for both
            };
        });
}

void AgentStore::watchTranscript(const TranscriptWatch& watch)
{
    m_services.clock.after(transcriptPoll, this, [this, watch] { transcriptPass(watch); });
}

// A pass either ends the watch or arms one next pass through watchTranscript. The watch ends once
// the session no longer holds the permission it was started for, or once the transcript shows the
// call settled.
void AgentStore::transcriptPass(const TranscriptWatch& watch)
{
    // The card this watcher follows, while the session still holds it.
    const auto ownCard = [this](const TranscriptWatch& followed) -> const PendingPermission* {
        // The permission's id is compared too, because the same session may by now hold a
        // different request, which this watcher must not close.
        const auto found = m_sessions.constFind(followed.sessionID);
        if (found == m_sessions.cend() || !found->permission
            || found->permission->id != followed.permissionID)
            return nullptr;
        // This points into m_sessions and is good only until the map changes, so the step after
        // the detached read asks again instead of keeping the pointer.
        return &*found->permission;
    };
    const PendingPermission* card = ownCard(watch);
    if (!card)
        return; // settled, replaced or gone: the watcher ends
    if (card->sending) {
        watchTranscript(watch); // a decision from the notch is on its way; its own confirmation decides
        return;
    }
    m_services.executor.detachedThenMain(
        transcripts, this, [this, watch, ownCard]() -> std::function<void()> {
            const bool settled
                = transcriptCalls(watch.transcript, watch.tool, watch.input, watch.since).settled();
            return [this, watch, ownCard, settled] {
                const PendingPermission* card = ownCard(watch);
                if (!card)
                    return;
                if (!settled) {
                    watchTranscript(watch);
                    return;
                }
                // Answered elsewhere: the hook process gets no answer from here.
                if (card->connection)
                    card->connection->close();
                // The ids come from the watch, so nothing is read through card after close().
                permissionGone(watch.sessionID, watch.permissionID);
            };
        });
}

// A set m_interruptWatch means that a loop is running, so repeated calls do not start a second
// one.
void AgentStore::watchInterrupts()
{
    if (m_interruptWatch)
        return;
    m_interruptWatch = TaskHandle();
    interruptPass(*m_interruptWatch);
}

void AgentStore::interruptPass(const TaskHandle& task)
{
    if (!anyWorking() || task.isCancelled()) {
        // Clearing the member lets a later watchInterrupts start a new loop. On the first pass
        // task refers to the very handle destroyed here, so it must not be used after this line.
        m_interruptWatch.reset();
        return;
    }
    m_services.clock.after(interruptPoll, this, [this, task] {
        struct Candidate
        {
            QString id;
            QString transcript;
            QDateTime updatedAt; // any event after this starts something the verdict does not describe
        };
        // The detached work gets copies of the few fields it needs, so it does not read m_sessions
        // while events change it.
        QList<Candidate> candidates;
        for (const AgentSession& session : std::as_const(m_sessions))
            if (watchable(session) && session.reply.kind() != ReplyState::Kind::sending && session.transcript)
                candidates.append({ session.id, *session.transcript, session.updatedAt });
        if (candidates.isEmpty()) {
            // Going back through interruptPass repeats the stop test and waits another 3 s, so
            // sessions that work but cannot be judged yet keep the loop alive.
            interruptPass(task);
            return;
        }
        const QDateTime now = m_services.clock.now();
        m_services.executor.detachedThenMain(
            transcripts, this, [this, task, candidates, now]() -> std::function<void()> {
                struct Verdict
                {
                    Candidate candidate;
                    TurnEnd end;
                    std::optional<QString> text;
                };
                QList<Verdict> verdicts;
                for (const Candidate& candidate : candidates) {
                    const std::optional<TurnEnd> end = turnEnded(candidate.transcript, now);
                    if (!end)
                        continue;
                    // An API error brings its own text; for another ending the last assistant text
                    // is read, and if there is none the session keeps its message.
                    std::optional<QString> text = end->kind == TurnEnd::Kind::apiError
                        ? std::optional(end->text)
                        : lastAssistantText(candidate.transcript);
                    verdicts.append({ candidate, *end, std::move(text) });
                }
                return [this, task, verdicts] {
                    for (const Verdict& verdict : verdicts) {
                        const auto found = m_sessions.constFind(verdict.candidate.id);
                        // A session updated at 12:00:00 when gathered and at 12:00:02 now is
                        // skipped, even if it is still working; the next pass judges it afresh.
                        if (found == m_sessions.cend() || !watchable(*found)
                            || found->updatedAt != verdict.candidate.updatedAt)
                            continue;
                        AgentSession session = *found;
                        session.status = verdict.end.kind == TurnEnd::Kind::apiError ? AgentStatus::error
                                                                                     : AgentStatus::idle;
                        if (verdict.text)
                            session.setMessage(*verdict.text);
                        session.updatedAt = m_services.clock.now();
                        setSession(session);
                    }
                    // Armed after the verdicts are written, so anyWorking sees the new statuses:
                    // if the last working session just became idle, the loop ends here.
                    interruptPass(task);
                };
            });
    });
}
