/*
 * Works out, from a screen and its notch metrics, the panel's frame, the room for the card's body,
 * the drawn shape and the region that counts as hovering. The functions keep no state and share
 * global coordinates, centred on the whole screen frame. A rectangle from shapeRect() is the
 * starting point for barStrip() and hoverRegion().
 */
#include "app/shell/PanelGeometry.h"

#include "notch/views/NotchShape.h"

#include <cmath>

namespace PanelGeometry {

namespace {

double midX(const QRect& frame)
{
    // Taken from the width because QRect::right() is left + width - 1: a frame at 0 that is 1511
    // wide gives 755.5.
    return frame.left() + frame.width() / 2.0;
}

} // namespace

QRect panelFrame(const ScreenInfo& screen, const NotchMetrics& metrics)
{
    const double height = NotchBox::height(metrics);
    // The height is rounded up so that a fractional one is not cut off.
    return { int(std::lround(midX(screen.frame) - NotchBox::width / 2)), screen.frame.top(),
        int(NotchBox::width), int(std::ceil(height)) };
}

double bodyRoom(const ScreenInfo& screen, const NotchMetrics& metrics)
{
    const double barBottom = screen.frame.top() + NotchBox::topGap(metrics) + metrics.notchHeight;
    return screen.visible.top() + screen.visible.height() - barBottom - Margins::cardRoom;
}

QRectF shapeRect(const ScreenInfo& screen, const NotchMetrics& metrics, bool expanded, double cardWidth,
    double cardBodyHeight)
{
    const NotchShape shape = NotchShape::of(metrics, expanded, cardWidth, cardBodyHeight);
    return { midX(screen.frame) - shape.width / 2, screen.frame.top() + NotchBox::topGap(metrics),
        shape.width, shape.height };
}

QRectF barStrip(const QRectF& shape, const NotchMetrics& metrics)
{
    return { shape.left(), shape.top(), shape.width(), metrics.notchHeight };
}

QRectF hoverRegion(const QRectF& shape, const ScreenInfo& screen, bool pointerInside, bool expanded)
{
    // The wide margin needs the pointer already inside an open card, so leaving takes a longer
    // move than entering.
    QRectF region = pointerInside && expanded
        ? shape.adjusted(-Margins::expandedHover, 0, Margins::expandedHover, Margins::expandedHover)
        : shape.adjusted(-Margins::hover, -Margins::hover, Margins::hover, Margins::hover);
    // A pointer pressed against the top of the screen above the bar is over it.
    const double top = screen.frame.top() - Margins::aboveScreen;
    // Only ever raises the top edge: with screen and shape at 0, the plain margin's -6 stays,
    // while an open card's 0 becomes -2.
    if (region.top() > top)
        region.setTop(top);
    return region;
}

} // namespace PanelGeometry
