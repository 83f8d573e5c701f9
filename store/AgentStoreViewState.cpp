/*
 * Opening and closing here goes through setExpanded, which lets expansionChanged settle the unread
 * marks and views before changed is emitted. What the card shows is not stored but worked out by
 * focused from the pin, the pending requests, the focus and the update times. Two delayed jobs run
 * beside this, the collapse and the seen watch, and each checks its TaskHandle when it fires.
 */
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Settings.h"
#include "store/AgentStore.h"
#include "store/UsageMonitorService.h"

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

// The notch panel's state: when the card opens and closes, which chat it shows, and which chats have a reply
// the user has not seen.

namespace {

// Counted from the end of one pass to the start of the next.
constexpr std::chrono::milliseconds seenPoll{ 1500 };

bool isPending(const AgentSession& session)
{
    return session.permission.has_value();
}

} // namespace

void AgentStore::setGlass(bool on)
{
    m_glass = on;
    m_services.settings.setValue(u"glassStyle"_s, on);
    Q_EMIT changed();
}

void AgentStore::setExpanded(bool open)
{
    const bool wasOpen = m_expanded;
    m_expanded = open;
    expansionChanged(wasOpen);
    Q_EMIT changed();
}

// Needs the earlier state because the sweep and the usage refresh belong to the step from closed
// to open, while setExpanded(true) on an open card still clears the unread marks.
void AgentStore::expansionChanged(bool wasOpen)
{
    if (m_expanded)
        m_unreadIDs.clear(); // opening the card counts as seeing every reply
    if (m_expanded && !wasOpen) {
        dropClosedChats();
        m_services.usage.refresh(false);
    }
    if (!m_expanded) {
        setShowingAllChats(false);
        setShowingWeek(false);
    }
}

void AgentStore::hover(bool inside)
{
    m_hovering = inside;
    if (inside) {
        cancelCollapse();
        if (m_expanded || m_sessions.isEmpty())
            return;
        setExpanded(true);
        return;
    }
    if (!m_expanded)
        return;
    // Read before the pin is dropped below; afterwards focused could return another chat.
    const std::optional<AgentSession> shown = focused();
    if (shown && shown->reply.kind() == ReplyState::Kind::sending)
        return; // the card stays open until the delivery ends
    // A collapse left running would fire on the closed card and clear the focus remembered here.
    cancelCollapse();
    m_pinnedID.reset();
    // The card reopens on what it showed.
    m_focusID = shown ? std::optional(shown->id) : std::nullopt;
    setExpanded(false);
}

void AgentStore::toggle()
{
    cancelCollapse();
    if (m_expanded) {
        const std::optional<AgentSession> shown = focused();
        m_focusID = shown ? std::optional(shown->id) : std::nullopt;
        m_pinnedID.reset();
    }
    setExpanded(!m_expanded);
}

void AgentStore::setPinnedID(const std::optional<QString>& id)
{
    m_pinnedID = id;
    Q_EMIT changed();
}

// Empty text removes the entry, so no empty drafts are kept.
void AgentStore::setDraft(const QString& sessionID, const QString& text)
{
    if (text.isEmpty())
        m_drafts.remove(sessionID);
    else
        m_drafts.insert(sessionID, text);
    Q_EMIT changed();
}

void AgentStore::setBodyRoom(double room)
{
    m_bodyRoom = room;
}

// Opening does not decide what is shown. If A and B both wait, updated at 10:00 and 10:05, show(B)
// opens the card, but without a pin focused still returns A.
void AgentStore::show(const QString& sessionID, bool autoCollapse)
{
    const auto found = m_sessions.constFind(sessionID);
    const bool ownPending = found != m_sessions.cend() && isPending(*found);
    if (!ownPending) {
        // A waiting request of another chat keeps the card.
        for (const AgentSession& other : std::as_const(m_sessions))
            if (other.id != sessionID && isPending(other))
                return;
    }
    m_focusID = sessionID;
    if (m_showingWeek && m_expanded) {
        if (!ownPending) {
            Q_EMIT changed(); // the week view stays; only the focus moved
            return;
        }
        // A pin outranks pending requests in focused and would hide this one.
        m_pinnedID.reset();
    }
    setShowingWeek(false);
    setShowingAllChats(false);
    cancelCollapse();
    setExpanded(true);
    if (autoCollapse)
        scheduleCollapse(6);
}

// Marks the chat unread without opening the card; the focus makes the next opening land on it
// unless a pin or a pending request comes first.
void AgentStore::announce(const QString& sessionID)
{
    if (m_expanded)
        return;
    m_focusID = sessionID;
    ++m_flashCount;
    m_unreadIDs.insert(sessionID);
    watchSeen();
    Q_EMIT changed();
}

// Replaces a collapse already scheduled, so the latest delay counts.
void AgentStore::scheduleCollapse(double seconds)
{
    cancelCollapse();
    const TaskHandle task;
    m_collapseTask = task;
    // 1.5 becomes 1500 ms; a negative value counts as 0.
    const auto delay = std::chrono::milliseconds(qint64(std::max(0.0, seconds) * 1000));
    // The timer hands the collapse to the event loop; a cancel that comes in between still stops it.
    m_services.clock.after(
        delay, this, [this, task] { m_services.executor.onMain(this, [this, task] { collapse(task); }); });
}

// While the pointer is inside, the collapse is dropped, not postponed: leaving the card closes it
// through hover.
void AgentStore::collapse(const TaskHandle& task)
{
    if (task.isCancelled() || m_hovering)
        return;
    m_collapseTask.reset();
    m_pinnedID.reset();
    m_focusID.reset();
    // With a request pending the card stays open, on that request.
    if (!hasPending())
        setExpanded(false);
    else
        Q_EMIT changed();
}

void AgentStore::cancelCollapse()
{
    if (m_collapseTask) {
        m_collapseTask->cancel();
        m_collapseTask.reset();
    }
}

void AgentStore::watchSeen()
{
    // A set handle means the loop is running; a second one would double the checks.
    if (m_seenWatch)
        return;
    m_seenWatch = TaskHandle();
    seenPass(*m_seenWatch);
}

// One round of a loop that ends itself once nothing is unread. After the card opens, it stops at
// the next pass.
void AgentStore::seenPass(const TaskHandle& task)
{
    if (m_unreadIDs.isEmpty() || task.isCancelled()) {
        m_seenWatch.reset();
        return;
    }
    QList<SeenCandidate> candidates;
    for (const QString& id : std::as_const(m_unreadIDs)) {
        const auto found = m_sessions.constFind(id);
        if (found != m_sessions.cend() && found->host.isVSCodeChat())
            candidates.append({ id, found->title, found->host.vscodePID });
    }
    // Called only after a pass has its result, so passes never overlap.
    const auto next
        = [this, task] { m_services.clock.after(seenPoll, this, [this, task] { seenPass(task); }); };
    if (candidates.isEmpty()) {
        next(); // other hosts stay unread until the card opens
        return;
    }
    // The worker uses its copies of the check and the candidates; m_unreadIDs is touched only in
    // the function it returns.
    m_services.executor.detachedThenMain(
        u"accessibility"_s, this, [this, check = seenCheck, candidates, next]() -> std::function<void()> {
            const QSet<QString> seen = check(candidates);
            return [this, seen, next] {
                // Opening the card may have cleared the marks meanwhile; then there is nothing to
                // announce.
                if (m_unreadIDs.intersects(seen)) {
                    m_unreadIDs.subtract(seen);
                    Q_EMIT changed();
                }
                next();
            };
        });
}

// A pin or focus whose chat is gone falls through to the next rule. Empty only when there are no
// sessions.
std::optional<AgentSession> AgentStore::focused() const
{
    if (m_pinnedID)
        if (const std::optional<AgentSession> pinned = session(*m_pinnedID))
            return pinned;
    // The request waiting longest by updatedAt comes first; once it is answered, the next one
    // takes its place.
    const AgentSession* earliest = nullptr;
    for (const AgentSession& candidate : m_sessions)
        if (isPending(candidate) && (!earliest || candidate.updatedAt < earliest->updatedAt))
            earliest = &candidate;
    if (earliest)
        return *earliest;
    if (m_focusID)
        if (const std::optional<AgentSession> focus = session(*m_focusID))
            return focus;
    const AgentSession* latest = nullptr;
    for (const AgentSession& candidate : m_sessions)
        if (!latest || candidate.updatedAt > latest->updatedAt)
            latest = &candidate;
    return latest ? std::optional(*latest) : std::nullopt;
}

QList<AgentSession> AgentStore::orderedSessions() const
{
    QList<AgentSession> ordered(m_sessions.cbegin(), m_sessions.cend());
    // The id breaks ties within a project, so chips keep their places whatever order m_sessions
    // yields.
    std::stable_sort(ordered.begin(), ordered.end(), [](const AgentSession& a, const AgentSession& b) {
        return a.project != b.project ? a.project < b.project : a.id < b.id;
    });
    return ordered;
}

// Two chats of project "app" show their titles, a lone one shows "app", and an untitled one falls
// back to the project.
QString AgentStore::chipLabel(const AgentSession& session) const
{
    const auto sameProject = std::count_if(m_sessions.cbegin(), m_sessions.cend(),
        [&](const AgentSession& other) { return other.project == session.project; });
    return sameProject > 1 && !session.title.isEmpty() ? session.title : session.project;
}

bool AgentStore::hasPending() const
{
    return std::any_of(m_sessions.cbegin(), m_sessions.cend(), isPending);
}
