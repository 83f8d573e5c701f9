/*
 * Hands every StoreFollowUps call to the AgentStore given at construction and keeps no state of
 * its own. Callers that know just the interface, such as restoreSessions and replyFinished, reach
 * the store's own methods through it.
 */
#pragma once

#include "store/AgentStore.h"
#include "store/StoreFollowUps.h"

// The store's own follow-ups: what the intake and the restore hand on is done by the store itself. Tests of
// the intake put a recording stand-in in its place.
class AgentStore::OwnFollowUps final : public StoreFollowUps
{
public:
    // Takes the store by reference, so null is not a case the methods have to handle.
    explicit OwnFollowUps(AgentStore& store)
        : m_store(store)
    {
    }

    void show(const QString& sessionID, bool autoCollapse) override { m_store.show(sessionID, autoCollapse); }
    void announce(const QString& sessionID) override { m_store.announce(sessionID); }
    void scheduleCollapse(double seconds) override { m_store.scheduleCollapse(seconds); }
    std::optional<double> cardWidth() override { return m_store.cardWidth(); }
    void refreshTitle(const QString& sessionID, const QString& transcript) override
    {
        m_store.refreshTitle(sessionID, transcript);
    }
    void refreshLastReplyAndTitle(const QString& sessionID, const QString& transcript) override
    {
        m_store.refreshLastReplyAndTitle(sessionID, transcript);
    }
    void watchTranscript(const QString& sessionID, const QUuid& permissionID, const QString& tool,
        const QJsonObject& input, const QString& transcript, const QDateTime& since) override
    {
        // The braces fill one argument in this fixed order. Three of the values are QString, so
        // two of them swapped would still compile.
        m_store.watchTranscript({ sessionID, permissionID, tool, input, transcript, since });
    }
    void watchInterrupts() override { m_store.watchInterrupts(); }
    std::optional<PendingPermission> recoveredPermission(
        const AgentSession& session, const QString& notice, double withinSeconds) override
    {
        return m_store.recoveredPermission(session, notice, withinSeconds);
    }

private:
    // Not owned: the store must outlive this object.
    AgentStore& m_store;
};
