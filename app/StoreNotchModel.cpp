#include "app/StoreNotchModel.h"

#include "store/AgentStore.h"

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
    QList<DotSession> dots;
    for (const AgentSession& session : m_store.orderedSessions())
        dots.append({ session.id, session.status, session.browser });
    return dots;
}

std::optional<AgentStatus> StoreNotchModel::focusedStatus() const
{
    const std::optional<AgentSession> session = m_store.focused();
    return session ? std::optional(session->status) : std::nullopt;
}

bool StoreNotchModel::hasPending() const
{
    return m_store.hasPending();
}

int StoreNotchModel::flashCount() const
{
    return m_store.flashCount();
}

double StoreNotchModel::weekWidth() const
{
    return m_store.weekWidth();
}

double StoreNotchModel::cardWidth() const
{
    return m_store.cardWidth();
}

double StoreNotchModel::cardBodyHeight() const
{
    return m_store.cardBodyHeight();
}

void StoreNotchModel::toggle()
{
    m_store.toggle();
}

void StoreNotchModel::hover(bool inside)
{
    m_store.hover(inside);
}

void StoreNotchModel::setHovering(bool hovering)
{
    m_store.setHovering(hovering);
}

void StoreNotchModel::scheduleCollapse(double seconds)
{
    m_store.scheduleCollapse(seconds);
}

bool StoreNotchModel::takeShrank()
{
    return m_store.takeShrank();
}

void StoreNotchModel::setBodyRoom(double height)
{
    m_store.setBodyRoom(height);
}

bool StoreNotchModel::anyWorking() const
{
    return m_store.anyWorking();
}

bool StoreNotchModel::shown() const
{
    return !m_store.notchHidden() && !m_store.sessions().isEmpty();
}
