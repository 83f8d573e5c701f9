#pragma once

#include "platform/screen/NotchMetrics.h"

#include <QRect>
#include <QRectF>

// Where the notch panel sits on its screen and which part of it takes the pointer, in global points.
namespace PanelGeometry {

struct Margins
{
    static constexpr double hover = 6;
    static constexpr double expandedHover = 20; // left, right and below an open card
    static constexpr double aboveScreen = 2;
    static constexpr double cardRoom = 12; // kept free above the bottom of the visible frame
};

QRect panelFrame(const ScreenInfo& screen, const NotchMetrics& metrics);
// The height the card's body may take: from the bar's bottom to 12 points above the visible frame's bottom.
double bodyRoom(const ScreenInfo& screen, const NotchMetrics& metrics);
QRectF shapeRect(const ScreenInfo& screen, const NotchMetrics& metrics, bool expanded, double cardWidth,
    double cardBodyHeight);
QRectF barStrip(const QRectF& shape, const NotchMetrics& metrics);
// The region in which the pointer counts as over the notch.
QRectF hoverRegion(const QRectF& shape, const ScreenInfo& screen, bool pointerInside, bool expanded);

} // namespace PanelGeometry
