#pragma once

#include "notch/views/NotchModel.h"

class AgentStore;

// The notch's reading of the store. Where the store does not yet keep a piece of the panel's view state
// (card sizes, hover, collapse timing, flashes), this answers as a collapsed notch does and its calls do
// nothing; the store's own members take their place as it grows them.
class StoreNotchModel final : public NotchModel
{
public:
    explicit StoreNotchModel(AgentStore& store, QObject* parent = nullptr);

    bool expanded() const override;
    bool glass() const override;
    bool hasUnread() const override;
    int flashCount() const override { return 0; }
    bool showingDetails() const override;
    double weekWidth() const override { return 500; }
    QList<DotSession> orderedSessions() const override;
    std::optional<AgentStatus> focusedStatus() const override;
    bool hasPending() const override;
    bool anyWorking() const override;
    double cardWidth() const override { return 0; }
    double cardBodyHeight() const override { return 0; }
    bool shown() const override;

    void toggle() override { }
    void hover(bool) override { }
    void setHovering(bool) override { }
    void scheduleCollapse(double) override { }
    bool takeShrank() override { return false; }
    void setBodyRoom(double) override { }

private:
    AgentStore& m_store;
};
