#pragma once

#include "notch/views/StatusDots.h"
#include "platform/screen/NotchMetrics.h"

#include <QRectF>
#include <QSizeF>
#include <optional>

class QPainter;

// Everything the root view draws, as one value: what the store says and where the animations stand.
struct NotchBarState
{
    NotchMetrics metrics;
    bool expanded = false;
    bool glass = false;
    bool hasPending = false;
    bool showingDetails = false;
    double weekWidth = 500;
    double cardWidth = 0;
    double cardBodyHeight = 0;
    QList<DotSession> sessions;
    std::optional<AgentStatus> focused;

    // Sampled animations, 0 to 1.
    double unread = 0; // the unread border, shown only while collapsed
    double flash = 0;
    double neon = 0;
    double mascot = 1;
    double hop = 0; // points the mascot is lifted
    // The shape's size and corner radius while they spring towards what the store says; none when at rest.
    std::optional<QSizeF> size;
    std::optional<double> radius;
    double seconds = 0; // the clock the spinning marks and the neon edge turn by
};

// The shape the state draws, with its springing size and radius.
struct NotchShape;
NotchShape drawnShape(const NotchBarState& state);

// Paints the notch into its fixed box (NotchBox), from the box's top-left corner.
namespace NotchRootPainter {

// The shape's rectangle inside the box.
QRectF shapeRect(const NotchBarState& state);
// The bar along the top of the shape.
QRectF barRect(const NotchBarState& state);
// Room the dots may take; the bar's layout rule.
double dotRoom(const NotchBarState& state);

void paint(QPainter& painter, const NotchBarState& state);
// The two layers paint() draws: what stays the same while the clock turns, and what moves with it.
void paintStill(QPainter& painter, const NotchBarState& state);
void paintMoving(QPainter& painter, const NotchBarState& state);

// Whether the next frame differs from this one without any change of state.
bool animatesEveryFrame(const NotchBarState& state);

} // namespace NotchRootPainter
