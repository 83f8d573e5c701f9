/*
 * Keeps the chat sessions in one hash keyed by id and funnels their changes through a shared
 * follow-up that saves, starts the interrupt watch while a chat works, and emits changed(). View
 * flags sit beside the hash and are adjusted when the sessions no longer support them. Other
 * threads reach the store through a shared gate, which the destructor empties under its lock.
 */
#include "store/AgentStore.h"

#include "platform/Executor.h"
#include "platform/Settings.h"
#include "store/AgentStoreOwnFollowUps.h"
#include "store/SessionsWriter.h"
#include "store/TextMeasurer.h"
#include "store/hooksocket/AnswerLine.h"
#include "store/hooksocket/HookConnection.h"

#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const FixedTextMeasurer fixedMeasurer;

} // namespace

void AgentStore::Gate::post(std::function<void(AgentStore&)> job)
{
    // Held until the job is queued, so the destructor cannot clear the pointer between the check
    // and its use.
    const std::lock_guard guard(lock);
    if (store)
        store->m_services.executor.onMain(store, [target = store, job = std::move(job)] { job(*target); });
}

// m_followUps refers to the supplied object or to the one m_ownFollowUps owns, so m_ownFollowUps
// must stay declared, and thus built, before it.
AgentStore::AgentStore(const StoreServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_ownFollowUps(services.followUps ? nullptr : std::make_unique<OwnFollowUps>(*this))
    , m_followUps(services.followUps ? *services.followUps : *m_ownFollowUps)
    , m_writer(std::make_unique<SessionsWriter>(services.paths.sessionsFile(), services.executor))
    , m_gate(std::make_shared<Gate>())
    , m_measurer(&fixedMeasurer)
{
    m_gate->store = this;
    m_glass = services.settings.boolValue(u"glassStyle"_s).value_or(true);
    restoreSessions();
}

AgentStore::~AgentStore()
{
    // Held connections are left as they are; only the threads that could still post here are cut off.
    const std::lock_guard guard(m_gate->lock);
    m_gate->store = nullptr;
}

QString AgentStore::savedURL() const
{
    return m_writer->path();
}

bool AgentStore::send(const PendingPermission& permission, const QJsonObject& decision)
{
    // Without a connection this yields false before the pointer is dereferenced.
    return permission.connection && AnswerLine::send(*permission.connection, decision);
}

std::optional<AgentSession> AgentStore::session(const QString& id) const
{
    const auto found = m_sessions.constFind(id);
    if (found == m_sessions.cend())
        return std::nullopt;
    return *found;
}

bool AgentStore::anyWorking() const
{
    for (const AgentSession& session : m_sessions)
        if (session.status == AgentStatus::working)
            return true;
    return false;
}

void AgentStore::setShowingAllChats(bool on)
{
    if (m_showingAllChats == on)
        return;
    m_showingAllChats = on;
    if (on && m_showingWeek)
        setShowingWeek(false);
    Q_EMIT changed();
}

void AgentStore::setNotchHidden(bool hidden)
{
    if (m_notchHidden == hidden)
        return;
    m_notchHidden = hidden;
    Q_EMIT changed();
}

void AgentStore::setSession(const AgentSession& session)
{
    m_sessions.insert(session.id, session);
    sessionsChanged();
}

void AgentStore::removeSession(const QString& id)
{
    // An unknown id causes neither a save nor a signal.
    if (m_sessions.remove(id))
        sessionsChanged();
}

void AgentStore::setSessions(QHash<QString, AgentSession> sessions)
{
    m_sessions = std::move(sessions);
    sessionsChanged();
}

void AgentStore::sessionsChanged()
{
    saveSessions();
    if (anyWorking())
        m_followUps.watchInterrupts();
    // Going from two chats to one with the grid open emits changed() twice: once from the setter,
    // once below.
    if (m_sessions.size() < 2 && m_showingAllChats)
        setShowingAllChats(false);
    Q_EMIT changed();
}

void AgentStore::saveSessions()
{
    m_writer->save(m_sessions);
}

void AgentStore::forget(const QString& sessionID)
{
    forget(QStringList{ sessionID });
}

void AgentStore::forget(const QStringList& sessionIDs)
{
    // One change of `sessions` for all of them: each removal would otherwise copy what the last save holds.
    bool removed = false;
    for (const QString& id : sessionIDs) {
        const auto found = m_sessions.constFind(id);
        // Must come before the removal, which invalidates `found`.
        if (found != m_sessions.cend() && found->permission && found->permission->connection)
            found->permission->connection->close();
        // remove() stands left of || so it runs for each id; the other way round, removing the
        // first chat would short-circuit past the second.
        removed = m_sessions.remove(id) || removed;
        m_unreadIDs.remove(id);
        m_drafts.remove(id);
        m_attachments.remove(id);
        m_notesInFlight.remove(id);
        dropHeld(id);
        if (m_focusID == id)
            m_focusID.reset();
        if (m_pinnedID == id)
            m_pinnedID.reset();
    }
    if (removed)
        sessionsChanged();
    // Tested even when nothing was removed, so an unknown id on an empty store still closes the
    // card.
    if (m_sessions.isEmpty()) {
        // The card closes as any close does: grid and week view go with it.
        const bool wasOpen = std::exchange(m_expanded, false);
        expansionChanged(wasOpen);
    }
    // Drafts or unread marks may have gone without a session being removed.
    Q_EMIT changed();
}
