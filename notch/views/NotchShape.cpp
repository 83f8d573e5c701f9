/*
 * Turns the screen's metrics and the model's card size into a width, height and corner radius, and
 * builds the painter paths for the filled shape and for the neon line inside it. The overload that
 * takes the model only picks arguments; the arithmetic sits in the other one. Both paths use the
 * same corner routine, except that a notch makes the neon line trace its own dip. No state is
 * kept, so the box being drawn must come in with each path call.
 */
#include "notch/views/NotchShape.h"

#include "notch/views/NotchModel.h"

#include <algorithm>

namespace {

constexpr double notchDipCorner = 8;

// Runs clockwise from the top left. A radius of zero puts a curve's end on its control point,
// which leaves that corner square. The radii are not limited here, so callers clamp them first.
void roundedRect(QPainterPath& path, const QRectF& r, double top, double bottom)
{
    path.moveTo(r.left() + top, r.top());
    path.lineTo(r.right() - top, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + top);
    path.lineTo(r.right(), r.bottom() - bottom);
    path.quadTo(r.right(), r.bottom(), r.right() - bottom, r.bottom());
    path.lineTo(r.left() + bottom, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bottom);
    path.lineTo(r.left(), r.top() + top);
    path.quadTo(r.left(), r.top(), r.left() + top, r.top());
    path.closeSubpath();
}

} // namespace

NotchShape NotchShape::of(const NotchMetrics& metrics, bool expanded, double cardWidth, double cardBodyHeight)
{
    if (expanded)
        return { cardWidth, metrics.notchHeight + cardBodyHeight, expandedRadius, metrics.hasNotch };
    // Without a notch the radius is half the height, making the bar a capsule: a height of 24
    // gives 12.
    return { metrics.notchWidth + (metrics.hasNotch ? notchedExtra : plainExtra), metrics.notchHeight,
        metrics.hasNotch ? notchedRadius : metrics.notchHeight / 2, metrics.hasNotch };
}

NotchShape NotchShape::of(const NotchMetrics& metrics, const NotchModel& model)
{
    if (!model.expanded())
        return of(metrics, false, 0, 0);
    return of(metrics, true, model.cardWidth(), model.cardBodyHeight());
}

QPainterPath NotchShape::path(const QRectF& rect) const
{
    // Quadratic corners stand in for the continuous curve; the radii are the shape's.
    const double limit = std::min(rect.width(), rect.height()) / 2;
    // Keeps opposite corners from overlapping in a small box: radius 22 in a box 30 high becomes
    // 15.
    const double r = std::min(radius, limit);
    QPainterPath path;
    roundedRect(path, rect, notch ? 0 : r, r);
    return path;
}

QPainterPath neonOutline(
    const QRectF& rect, std::optional<QSizeF> notch, double bottomRadius, double topRadius, double inset)
{
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    // The radius shrinks with the inset so the line stays parallel to the shape's edge: 22 with
    // inset 2 gives 20. An inset larger than the radius gives a square corner, not a negative one.
    const double b = std::max(0.0, std::min({ r.width() / 2, r.height() / 2, bottomRadius - inset }));
    QPainterPath path;
    if (!notch) {
        const double t = std::max(0.0, std::min(r.height() / 2, topRadius - inset));
        roundedRect(path, r, t, b);
        return path;
    }
    const double left = rect.center().x() - notch->width() / 2 - inset;
    const double right = rect.center().x() + notch->width() / 2 + inset;
    // The dip runs `inset` below the cut-out, but no lower than the inset box's bottom edge.
    const double y = std::min(r.bottom(), rect.top() + inset + notch->height());
    // The dip's corners can't be taller than the dip: a depth of 5 gives 5, not 8. A box shorter
    // than twice the inset turns the depth negative, and the corner becomes zero.
    const double c = y - r.top() >= 0 ? std::min(notchDipCorner, y - r.top()) : 0;
    path.moveTo(r.left(), r.top());
    path.lineTo(left, r.top());
    path.lineTo(left, y - c);
    path.quadTo(left, y, left + c, y);
    path.lineTo(right - c, y);
    path.quadTo(right, y, right, y - c);
    path.lineTo(right, r.top());
    path.lineTo(r.right(), r.top());
    path.lineTo(r.right(), r.bottom() - b);
    path.quadTo(r.right(), r.bottom(), r.right() - b, r.bottom());
    path.lineTo(r.left() + b, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - b);
    path.closeSubpath();
    return path;
}
