#pragma once

#include "platform/screen/NotchMetrics.h"

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <optional>

class NotchModel;

// The fixed box the notch draws in, as large as the card can grow, in points.
struct NotchBox
{
    static constexpr double width = 920;
    static constexpr double cardRoom = 887;
    static constexpr double bottomMargin = 22;
    // A screen without a notch leaves this gap above the shape.
    static constexpr double plainTopGap = 4;

    static double topGap(const NotchMetrics& metrics) { return metrics.hasNotch ? 0 : plainTopGap; }
    static double height(const NotchMetrics& metrics)
    {
        return topGap(metrics) + metrics.notchHeight + cardRoom + bottomMargin;
    }
};

// The dark shape: a bar a little wider than the notch, or the card grown down from it.
struct NotchShape
{
    double width = 0;
    double height = 0;
    double radius = 0;
    bool notch = false;

    static constexpr double notchedExtra = 148;
    static constexpr double plainExtra = 80;
    static constexpr double expandedRadius = 22;
    static constexpr double notchedRadius = 10;

    static NotchShape of(const NotchMetrics& metrics, bool expanded, double cardWidth, double cardBodyHeight);
    // The model's shape. The card's size is read only while expanded: collapsed, its texts are not laid out.
    static NotchShape of(const NotchMetrics& metrics, const NotchModel& model);

    // Rounded at the bottom; at the top too without a notch (with one it meets the screen's edge square).
    QPainterPath path(const QRectF& rect) const;
};

// The neon edge's line: inside the shape by `inset`, dipping round the notch cut-out when there is one.
QPainterPath neonOutline(
    const QRectF& rect, std::optional<QSizeF> notch, double bottomRadius, double topRadius, double inset);
