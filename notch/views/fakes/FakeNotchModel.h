/*
 * Feeds views from plain public fields and logs most actions as text in `calls`, in the order they
 * arrive. The actions change none of the state the getters return: toggle() leaves `isExpanded` as
 * it was. Setting a field runs no code, so the test itself must announce a change to a view that
 * is waiting for one.
 */
#pragma once

#include "notch/views/NotchModel.h"

#include <QSizeF>
#include <QStringList>
#include <utility>

// A notch model the test sets field by field; it records the calls the views and the panel make.
class FakeNotchModel final : public NotchModel
{
public:
    bool expanded() const override { return isExpanded; }
    bool glass() const override { return isGlass; }
    bool hasUnread() const override { return unread; }
    int flashCount() const override { return flashes; }
    bool showingDetails() const override { return details; }
    double weekWidth() const override { return week; }
    QList<DotSession> orderedSessions() const override { return sessions; }
    std::optional<AgentStatus> focusedStatus() const override { return focused; }
    bool hasPending() const override { return pending; }
    bool anyWorking() const override;
    double cardWidth() const override { return card.width(); }
    double cardBodyHeight() const override { return card.height(); }
    // A fresh fake is not shown, as its session list starts empty.
    bool shown() const override { return !hidden && !sessions.isEmpty(); }

    void toggle() override { calls << QStringLiteral("toggle"); }
    void hover(bool inside) override
    {
        calls << (inside ? QStringLiteral("hover in") : QStringLiteral("hover out"));
    }
    void setHovering(bool on) override
    {
        calls << (on ? QStringLiteral("hovering") : QStringLiteral("not hovering"));
    }
    void scheduleCollapse(double seconds) override
    {
        // The number is written in its short form: 0.5 gives "collapse after 0.5" and 2.0 gives
        // "collapse after 2".
        calls << QStringLiteral("collapse after %1").arg(seconds);
    }
    // Reading clears the flag, so a second call returns false until the test sets it again.
    bool takeShrank() override { return std::exchange(shrank, false); }
    // Keeps only the latest height and adds nothing to `calls`.
    void setBodyRoom(double height) override { bodyRoom = height; }

    bool isExpanded = false;
    bool isGlass = false;
    bool unread = false;
    int flashes = 0;
    bool details = false;
    double week = 500;
    QList<DotSession> sessions;
    std::optional<AgentStatus> focused;
    bool pending = false;
    QSizeF card{ 600, 300 };
    bool hidden = false;
    bool shrank = false;
    double bodyRoom = 0;
    QStringList calls;
};
