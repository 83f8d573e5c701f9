#pragma once

#include "store/SessionModel.h"

#include <QRectF>
#include <QSizeF>

class QPainter;

// A capsule naming a status: its mark, then its label, in the status colour.
namespace StatusPill {

QSizeF size(AgentStatus status);
// Paints the pill with its top-left corner at `origin`.
void paint(QPainter& painter, QPointF origin, AgentStatus status, bool browser, double seconds);

} // namespace StatusPill
