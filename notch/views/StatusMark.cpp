/*
 * Picks the colour for a status and paints it as a still dot or a turning arc. The arc's angle
 * comes only from the `seconds` passed in, so no animation state is kept and marks painted with
 * the same time turn together. phaseClock() supplies such a time from the system clock.
 */
#include "notch/views/StatusMark.h"

#include "notch/views/Tav.h"

#include <QDateTime>
#include <QPainter>
#include <cmath>

namespace {

struct Look
{
    static constexpr double arcLength = 0.7; // of the circle
    static constexpr double arcWidth = 1.5;
    static constexpr double turnSeconds = 1.2;
    static constexpr double idleBrowserOpacity = 0.6;
    static constexpr qint64 epoch2001 = 978'307'200; // seconds from 1970 to 2001-01-01 UTC
};

} // namespace

QColor statusColor(AgentStatus status, bool browser)
{
    // The browser flag matters only for idle and working; the other statuses look the same for
    // both kinds of chat.
    switch (status) {
    case AgentStatus::idle:
        return browser ? withOpacity(tavBlue, Look::idleBrowserOpacity) : Tav::systemGray;
    case AgentStatus::working:
        return browser ? tavBlue : tavOrange;
    case AgentStatus::needsInput:
        return Tav::blue;
    case AgentStatus::done:
        return Tav::lavender;
    case AgentStatus::error:
        return Tav::statusRed;
    }
    return Tav::systemGray;
}

namespace StatusMark {

double frame(AgentStatus status, double size)
{
    // The arc's pen straddles the circle of `size` and reaches outside it, so a working mark asks
    // for more room than a dot.
    return status == AgentStatus::working ? size + 1 : size;
}

void paint(
    QPainter& painter, const QRectF& rect, AgentStatus status, double size, bool browser, double seconds)
{
    const QColor color = statusColor(status, browser);
    const QPointF centre = rect.center();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (status != AgentStatus::working) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(centre, size / 2, size / 2);
    } else {
        // The remainder is taken first because the clock's seconds are large, and the angle in
        // sixteenths would not fit an int. Time 3.0 leaves 0.6 of 1.2 s, half a turn, so the arc
        // starts at 180 degrees.
        const double turn = std::fmod(seconds, Look::turnSeconds) / Look::turnSeconds * 360;
        QPen pen(color, Look::arcWidth, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const double r = size / 2;
        // Qt counts angles anticlockwise in sixteenths of a degree; the arc runs clockwise from its start.
        painter.drawArc(QRectF(centre.x() - r, centre.y() - r, size, size), int(-turn * 16),
            int(-Look::arcLength * 360 * 16));
    }
    painter.restore();
}

double phaseClock()
{
    // Dividing as a double keeps the milliseconds, without which the arc would move once a second.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - double(Look::epoch2001);
}

} // namespace StatusMark
