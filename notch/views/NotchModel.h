#pragma once

#include "notch/views/StatusDots.h"

#include <QObject>
#include <optional>

// What the notch views and the panel read of the store, and the few calls they make on it. The store keeps
// the view state (expanding, collapsing, focus, card sizes); the views only draw it.
class NotchModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool expanded() const = 0;
    virtual bool glass() const = 0;
    virtual bool hasUnread() const = 0;
    virtual int flashCount() const = 0;
    virtual bool showingDetails() const = 0;
    virtual double weekWidth() const = 0;
    // In the store's project-name order.
    virtual QList<DotSession> orderedSessions() const = 0;
    virtual std::optional<AgentStatus> focusedStatus() const = 0;
    virtual bool hasPending() const = 0;
    virtual bool anyWorking() const = 0;
    virtual double cardWidth() const = 0;
    virtual double cardBodyHeight() const = 0;
    // The panel shows while there are chats and the notch is not hidden.
    virtual bool shown() const = 0;

    virtual void toggle() = 0;
    virtual void hover(bool inside) = 0;
    virtual void setHovering(bool hovering) = 0;
    virtual void scheduleCollapse(double seconds) = 0;
    // Answers whether the card shrank under the pointer since the last call, and clears it.
    virtual bool takeShrank() = 0;
    virtual void setBodyRoom(double height) = 0;

Q_SIGNALS:
    void changed();
};
