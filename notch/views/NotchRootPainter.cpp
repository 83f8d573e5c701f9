/*
 * Turns one NotchBarState into pixels. The geometry functions all start from drawnShape, so a
 * springing size or radius reaches the fill, the borders, the bar and the dots alike. paintStill
 * draws the fill, mascot and borders, and paintMoving then draws the dots and the neon edge over
 * them. The state is only read, but the neon gradient and the neon mask are static objects changed
 * in place from call to call, so two threads must not paint at once.
 */
#include "notch/views/NotchRootPainter.h"

#include "notch/views/Mascot.h"
#include "notch/views/NotchShape.h"
#include "notch/views/Tav.h"

#include <QConicalGradient>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

struct Look
{
    static constexpr double notchGap = 8; // between the notch and each side's content
    static constexpr double dotsTrailing = 12;
    static constexpr double plainDotsLead = 10;
    static constexpr double mascotInset = 6;
    static constexpr double mascotLeading = 10;

    static constexpr double hairlineWidth = 1;
    static constexpr double pendingOpacity = 0.8;
    static constexpr double unreadWidth = 1.5;
    static constexpr double unreadOpacity = 0.4;
    static constexpr double flashWidth = 2.5;

    static constexpr double neonTurnSeconds = 7;
    static constexpr double glowInset = 1.5;
    static constexpr double glowWidth = 3;
    static constexpr double glowBlur = 5;
    static constexpr double lineInset = 0.8;
    static constexpr double lineWidth = 1.6;

    // The frosted fill has no blur of what lies behind on X11; a dark tint stands in.
    static inline const QColor glassFill = QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.94f);
};

// Keeps the whole border inside the shape. A pen is centred on its path, so the path moves in by
// half the width and its radius shrinks by as much: a width of 2.5 on a radius of 10 gives an
// inset of 1.25 and a radius of 8.75, and the outer edge of the line meets the shape's edge.
void stroke(
    QPainter& painter, const NotchBarState& state, const QRectF& shape, double width, const QColor& color)
{
    // Callers pass a fully transparent colour for a border that is off, which ends here before a
    // path is built.
    if (color.alphaF() <= 0)
        return;
    const double half = width / 2;
    NotchShape inner = drawnShape(state);
    inner.radius = std::max(0.0, inner.radius - half);
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(inner.path(shape.adjusted(half, half, -half, -half)));
}

// The gradient only turns from frame to frame: its stops are set once and its angle on every frame.
const QConicalGradient& neonGradient(const QRectF& shape, double seconds)
{
    // The returned reference is to this one object, so the next call turns it for whoever still
    // holds it.
    static QConicalGradient gradient = [] {
        QConicalGradient made;
        const QColor clearPeriwinkle = withOpacity(Tav::periwinkle, 0);
        const std::pair<double, QColor> stops[] = { { 0, clearPeriwinkle }, { 0.52, clearPeriwinkle },
            { 0.70, Tav::periwinkle }, { 0.84, Tav::lavender }, { 0.88, Qt::white },
            { 0.92, withOpacity(Tav::lavender, 0) }, { 1.0, clearPeriwinkle } };
        // The edge turns clockwise; Qt's conical gradient runs anticlockwise, so its stops are mirrored.
        for (const auto& [at, color] : stops)
            made.setColorAt(1 - at, color);
        return made;
    }();
    // At 8.75 seconds the remainder is 1.75, a quarter of the 7-second turn, so the angle is 90
    // degrees. It is negated below because Qt counts angles anticlockwise.
    const double angle = std::fmod(seconds, Look::neonTurnSeconds) / Look::neonTurnSeconds * 360;
    gradient.setCenter(shape.center());
    gradient.setAngle(-angle);
    return gradient;
}

// The edge's strokes, painted once per shape as a white mask: every frame only colours the mask with the
// turning gradient. One rectangle fill is far cheaper than filling each stroke, whose many small spans the
// raster engine would hand to its worker threads on every frame.
struct NeonMask
{
    QRectF shape;
    // Differs from every radius of zero or more, so the first such request builds the mask.
    double radius = -1;
    std::optional<QSizeF> notch;
    qreal ratio = 0;
    QRect area;
    QImage mask;
    QImage frame; // reused from frame to frame
};

// Holds a single entry, and a change in any of the four keys repaints it. While the shape springs,
// the mask is therefore rebuilt for each new size. The caller gets the cached object itself and
// may overwrite its frame, but must leave the mask as it is.
NeonMask& neonMask(const QRectF& shape, const std::optional<QSizeF>& notch, double radius, qreal ratio)
{
    static NeonMask cached;
    if (cached.radius == radius && cached.shape == shape && cached.notch == notch && cached.ratio == ratio)
        return cached;
    cached.shape = shape;
    cached.radius = radius;
    cached.notch = notch;
    cached.ratio = ratio;
    cached.area = shape.toAlignedRect();
    // Sized in device pixels: an area of 300 × 40 at a ratio of 2 needs 600 × 80. Setting the
    // ratio afterwards lets the painter below work in points.
    cached.mask = QImage(cached.area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    cached.mask.setDevicePixelRatio(ratio);
    cached.mask.fill(Qt::transparent);
    // The copy gives the frame the same size and format as the mask, which the byte copy in
    // paintNeon relies on.
    cached.frame = cached.mask.copy();

    QPainter painter(&cached.mask);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is in box coordinates, while the image starts at the area's corner.
    painter.translate(-cached.area.topLeft());
    painter.setBrush(Qt::NoBrush);
    const double top = notch ? 0 : radius;
    // The glow: widening faint strokes stand in for a blur, which would cost a full pass every frame.
    const QPainterPath glow = neonOutline(shape, notch, radius, top, Look::glowInset);
    // Runs twice, widest first: a spread of 5 gives a width of 8 at opacity 0.09, then 2.5 gives a
    // width of 5.5 at 0.27. The overlap makes the glow stronger towards the line.
    for (double spread = Look::glowBlur; spread > 0; spread -= Look::glowBlur / 2) {
        painter.setOpacity((1 - spread / Look::glowBlur * 0.8) * 0.45);
        painter.setPen(QPen(Qt::white, Look::glowWidth + spread, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(glow);
    }
    // Without this reset the sharp line would keep the faint opacity of the last glow stroke.
    painter.setOpacity(1);
    painter.setPen(QPen(Qt::white, Look::lineWidth));
    painter.drawPath(neonOutline(shape, notch, radius, top, Look::lineInset));
    return cached;
}

void paintNeon(QPainter& painter, const NotchBarState& state, const QRectF& shape, double radius)
{
    const std::optional<QSizeF> notch = state.metrics.hasNotch
        ? std::optional(QSizeF(state.metrics.notchWidth, state.metrics.notchHeight))
        : std::nullopt;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    NeonMask& neon = neonMask(shape, notch, radius, ratio);
    // The frame still holds the last tinted picture. Tinting that again would multiply its alpha
    // by the gradient's once more, and the edge would fade away within a few frames.
    std::memcpy(neon.frame.bits(), neon.mask.constBits(), std::size_t(neon.mask.sizeInBytes()));
    {
        // This painter lives in its own block because it must finish with the frame before the
        // frame is drawn below.
        QPainter colour(&neon.frame);
        // The result takes the gradient's colour with its alpha multiplied by the mask's, so
        // pixels outside the strokes stay clear although the whole rectangle is filled.
        colour.setCompositionMode(QPainter::CompositionMode_SourceIn);
        colour.translate(-neon.area.topLeft());
        colour.fillRect(neon.area, QBrush(neonGradient(shape, state.seconds)));
    }
    painter.save();
    painter.setOpacity(state.neon);
    painter.drawImage(neon.area.topLeft(), neon.frame);
    painter.restore();
}

} // namespace

// Size and radius are replaced separately, since either spring can run without the other; whatever
// is not replaced comes from the shape at rest.
NotchShape drawnShape(const NotchBarState& state)
{
    NotchShape shape = NotchShape::of(state.metrics, state.expanded, state.cardWidth, state.cardBodyHeight);
    if (state.size) {
        shape.width = state.size->width();
        shape.height = state.size->height();
    }
    if (state.radius)
        shape.radius = *state.radius;
    return shape;
}

namespace NotchRootPainter {

QRectF shapeRect(const NotchBarState& state)
{
    const NotchShape shape = drawnShape(state);
    return { (NotchBox::width - shape.width) / 2, NotchBox::topGap(state.metrics), shape.width,
        shape.height };
}

// With details showing, the bar stops growing at weekWidth and stays centred: a 640-point shape
// with a weekWidth of 500 has a 500-point bar, while a 400-point shape keeps all 400.
QRectF barRect(const NotchBarState& state)
{
    const QRectF shape = shapeRect(state);
    const double width = state.showingDetails ? std::min(state.weekWidth, shape.width()) : shape.width();
    return { shape.center().x() - width / 2, shape.top(), width, state.metrics.notchHeight };
}

// Beside a notch the room is one side of it: a bar of 400 with a notch of 180 leaves 110, less the
// gap of 8 and the trailing 12, so 90. A collapsed pill without a notch, 300 wide and 32 high,
// gives 300 - 42 - 12 = 246.
double dotRoom(const NotchBarState& state)
{
    const double bar = barRect(state).width();
    const double side = std::max(0.0, (bar - state.metrics.notchWidth) / 2 - Look::notchGap);
    if (state.expanded || state.metrics.hasNotch)
        return side - Look::dotsTrailing;
    // A pill without a notch lets the dots run leftwards past its middle.
    return bar - (state.metrics.notchHeight + Look::plainDotsLead) - Look::dotsTrailing;
}

// Reads neither the clock, the sessions nor the neon value, so a caller may keep the picture while
// only those change. Flash, unread, mascot and hop are drawn here, and a change in one of them
// makes a kept picture stale.
void paintStill(QPainter& painter, const NotchBarState& state)
{
    const QRectF shape = shapeRect(state);
    const NotchShape geometry = drawnShape(state);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    const QPainterPath outline = geometry.path(shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(state.glass ? Look::glassFill : QColor(Qt::black));
    painter.drawPath(outline);

    if (state.mascot > 0) {
        // Confines the clip and the opacity to the mascot; the borders drawn afterwards need
        // neither. The clip stops a hopping mascot from showing outside the shape.
        painter.save();
        painter.setClipPath(outline);
        const QRectF bar = barRect(state);
        const double size = state.metrics.notchHeight - Look::mascotInset;
        painter.setOpacity(state.mascot);
        Mascot::paint(painter,
            QRectF(bar.left() + Look::mascotLeading, bar.center().y() - size / 2, size, size), u"bar-head"_s,
            false, state.hop);
        painter.restore();
    }

    stroke(painter, state, shape, Look::hairlineWidth,
        state.expanded ? Tav::hairline : withOpacity(Tav::blue, state.hasPending ? Look::pendingOpacity : 0));
    if (!state.expanded)
        stroke(painter, state, shape, Look::unreadWidth,
            withOpacity(Tav::lavender, Look::unreadOpacity * state.unread));
    // Drawn last, expanded or collapsed, so the flash covers the other borders.
    stroke(painter, state, shape, Look::flashWidth, withOpacity(Tav::lavender, state.flash));
    painter.restore();
}

void paintMoving(QPainter& painter, const NotchBarState& state)
{
    const QRectF shape = shapeRect(state);
    const NotchShape geometry = drawnShape(state);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = barRect(state);
    // The dots sit well inside the bar; the clip only matters while the shape springs.
    if (state.size || state.radius)
        painter.setClipPath(geometry.path(shape));
    StatusDots::paint(painter, QPointF(bar.right() - Look::dotsTrailing, bar.center().y()), state.sessions,
        dotRoom(state), state.seconds);
    // Lets the neon glow reach past the outline up to the edge of its mask. A clip set by the
    // caller is off as well until the restore below.
    painter.setClipping(false);
    if (state.neon > 0)
        paintNeon(painter, state, shape, geometry.radius);
    painter.restore();
}

// The order matters: the fill of the still layer would cover the dots and the neon edge.
void paint(QPainter& painter, const NotchBarState& state)
{
    paintStill(painter, state);
    paintMoving(painter, state);
}

// Uses the same room as paintMoving, so the answer concerns the dots as they are laid out there. A
// neon edge that is still fading out counts as moving.
bool animatesEveryFrame(const NotchBarState& state)
{
    return state.neon > 0 || StatusDots::spins(state.sessions, dotRoom(state));
}

} // namespace NotchRootPainter
