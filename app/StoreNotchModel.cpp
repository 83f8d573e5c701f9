#include "app/StoreNotchModel.h"

#include "store/AgentStore.h"

#include <algorithm>

StoreNotchModel::StoreNotchModel(AgentStore& store, QObject* parent)
    : NotchModel(parent)
    , m_store(store)
{
    connect(&m_store, &AgentStore::changed, this, &NotchModel::changed);
}

bool StoreNotchModel::expanded() const
{
    return m_store.expanded();
}

bool StoreNotchModel::glass() const
{
    return m_store.glass();
}

bool StoreNotchModel::hasUnread() const
{
    return !m_store.unreadIDs().isEmpty();
}

bool StoreNotchModel::showingDetails() const
{
    return m_store.showingDetails();
}

QList<DotSession> StoreNotchModel::orderedSessions() const
{
    QList<const AgentSession*> sessions;
    for (const AgentSession& session : m_store.sessions())
        sessions.append(&session);
    // Project-name order, ties by id, until the store publishes its own order.
    std::sort(sessions.begin(), sessions.end(), [](const AgentSession* a, const AgentSession* b) {
        const int byName = a->project.localeAwareCompare(b->project);
        return byName != 0 ? byName < 0 : a->id < b->id;
    });
    QList<DotSession> dots;
    for (const AgentSession* session : sessions)
        dots.append({ session->id, session->status, session->browser });
    return dots;
}

std::optional<AgentStatus> StoreNotchModel::focusedStatus() const
{
    const std::optional<QString> id = m_store.focusID();
    const std::optional<AgentSession> session = id ? m_store.session(*id) : std::nullopt;
    return session ? std::optional(session->status) : std::nullopt;
}

bool StoreNotchModel::hasPending() const
{
    const auto& sessions = m_store.sessions();
    return std::any_of(
        sessions.begin(), sessions.end(), [](const AgentSession& s) { return s.permission.has_value(); });
}

bool StoreNotchModel::anyWorking() const
{
    return m_store.anyWorking();
}

bool StoreNotchModel::shown() const
{
    return !m_store.notchHidden() && !m_store.sessions().isEmpty();
}
