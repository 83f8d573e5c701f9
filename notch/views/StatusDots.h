#pragma once

#include "store/SessionModel.h"

#include <QList>
#include <QPointF>
#include <QString>

class QPainter;

// One chat as the bar's dots show it.
struct DotSession
{
    QString id;
    AgentStatus status = AgentStatus::idle;
    bool browser = false;
};

// The row of status dots in the bar, and which chats keep a dot when room is short.
namespace StatusDots {

struct Layout
{
    int dots = 0;
    int more = 0; // chats left without a dot, shown as "+N"
    bool operator==(const Layout&) const = default;
};

Layout layout(int count, double room);
double width(int count, double room);
// The chats that keep a dot, in the order given: waiting first, then errors, done, working, idle.
QList<DotSession> kept(const QList<DotSession>& sessions, int count);

// Paints the row right-aligned so that it ends at `rightCentre`.
void paint(
    QPainter& painter, QPointF rightCentre, const QList<DotSession>& sessions, double room, double seconds);

// Whether any dot in the row spins, so the bar must be drawn every frame.
bool spins(const QList<DotSession>& sessions, double room);

} // namespace StatusDots
