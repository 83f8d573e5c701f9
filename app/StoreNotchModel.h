#pragma once

#include "notch/views/NotchModel.h"

class AgentStore;

// The notch's reading of the store.
class StoreNotchModel final : public NotchModel
{
public:
    explicit StoreNotchModel(AgentStore& store, QObject* parent = nullptr);

    bool expanded() const override;
    bool glass() const override;
    bool hasUnread() const override;
    int flashCount() const override;
    bool showingDetails() const override;
    double weekWidth() const override;
    QList<DotSession> orderedSessions() const override;
    std::optional<AgentStatus> focusedStatus() const override;
    bool hasPending() const override;
    bool anyWorking() const override;
    double cardWidth() const override;
    double cardBodyHeight() const override;
    bool shown() const override;

    void toggle() override;
    void hover(bool inside) override;
    void setHovering(bool hovering) override;
    void scheduleCollapse(double seconds) override;
    bool takeShrank() override;
    void setBodyRoom(double height) override;

private:
    AgentStore& m_store;
};
