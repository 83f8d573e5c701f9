#pragma once

#include "store/SessionModel.h"

#include <QColor>
#include <QRectF>

class QPainter;

QColor statusColor(AgentStatus status, bool browser);

// A session's status as a filled dot, or while it works an arc that turns once every 1.2 s.
namespace StatusMark {

// The frame a mark of `size` takes: one point more while it spins.
double frame(AgentStatus status, double size);

// Paints the mark centred in `rect`; `seconds` is the wall clock that turns the arc.
void paint(
    QPainter& painter, const QRectF& rect, AgentStatus status, double size, bool browser, double seconds);

// Seconds since 2001-01-01 00:00 UTC, the epoch the marks' phases count from.
double phaseClock();

} // namespace StatusMark
