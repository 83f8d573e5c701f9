#include "notch/views/NotchRootPainter.h"

#include "notch/views/Mascot.h"
#include "notch/views/NotchShape.h"
#include "notch/views/Tav.h"

#include <QConicalGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>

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

void stroke(
    QPainter& painter, const NotchBarState& state, const QRectF& shape, double width, const QColor& color)
{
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

QConicalGradient neonGradient(const QRectF& shape, double seconds)
{
    const double angle = std::fmod(seconds, Look::neonTurnSeconds) / Look::neonTurnSeconds * 360;
    // The edge turns clockwise; Qt's conical gradient runs anticlockwise, so its stops are mirrored.
    QConicalGradient gradient(shape.center(), -angle);
    const QColor clearPeriwinkle = withOpacity(Tav::periwinkle, 0);
    const std::pair<double, QColor> stops[] = { { 0, clearPeriwinkle }, { 0.52, clearPeriwinkle },
        { 0.70, Tav::periwinkle }, { 0.84, Tav::lavender }, { 0.88, Qt::white },
        { 0.92, withOpacity(Tav::lavender, 0) }, { 1.0, clearPeriwinkle } };
    for (const auto& [at, color] : stops)
        gradient.setColorAt(1 - at, color);
    return gradient;
}

void paintNeon(QPainter& painter, const NotchBarState& state, const QRectF& shape, double radius)
{
    const std::optional<QSizeF> notch = state.metrics.hasNotch
        ? std::optional(QSizeF(state.metrics.notchWidth, state.metrics.notchHeight))
        : std::nullopt;
    const double top = state.metrics.hasNotch ? 0 : radius;
    const QConicalGradient gradient = neonGradient(shape, state.seconds);
    painter.save();
    painter.setOpacity(state.neon);
    painter.setBrush(Qt::NoBrush);
    // The glow: widening faint strokes stand in for a blur, which would cost a full pass every frame.
    const QPainterPath glow = neonOutline(shape, notch, radius, top, Look::glowInset);
    for (double spread = Look::glowBlur; spread > 0; spread -= Look::glowBlur / 2) {
        painter.setOpacity(state.neon * (1 - spread / Look::glowBlur * 0.8) * 0.45);
        painter.setPen(QPen(QBrush(gradient), Look::glowWidth + spread, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(glow);
    }
    painter.setOpacity(state.neon);
    painter.setPen(QPen(QBrush(gradient), Look::lineWidth));
    painter.drawPath(neonOutline(shape, notch, radius, top, Look::lineInset));
    painter.restore();
}

} // namespace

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

QRectF barRect(const NotchBarState& state)
{
    const QRectF shape = shapeRect(state);
    const double width = state.showingDetails ? std::min(state.weekWidth, shape.width()) : shape.width();
    return { shape.center().x() - width / 2, shape.top(), width, state.metrics.notchHeight };
}

double dotRoom(const NotchBarState& state)
{
    const double bar = barRect(state).width();
    const double side = std::max(0.0, (bar - state.metrics.notchWidth) / 2 - Look::notchGap);
    if (state.expanded || state.metrics.hasNotch)
        return side - Look::dotsTrailing;
    // A pill without a notch lets the dots run leftwards past its middle.
    return bar - (state.metrics.notchHeight + Look::plainDotsLead) - Look::dotsTrailing;
}

void paint(QPainter& painter, const NotchBarState& state)
{
    const QRectF shape = shapeRect(state);
    const NotchShape geometry = drawnShape(state);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    const QPainterPath outline = geometry.path(shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(state.glass ? Look::glassFill : QColor(Qt::black));
    painter.drawPath(outline);

    painter.save();
    painter.setClipPath(outline);
    const QRectF bar = barRect(state);
    const double h = state.metrics.notchHeight;
    if (state.mascot > 0) {
        const double size = h - Look::mascotInset;
        painter.setOpacity(state.mascot);
        Mascot::paint(painter,
            QRectF(bar.left() + Look::mascotLeading, bar.center().y() - size / 2, size, size), u"bar-head"_s,
            false, state.hop);
        painter.setOpacity(1);
    }
    StatusDots::paint(painter, QPointF(bar.right() - Look::dotsTrailing, bar.center().y()), state.sessions,
        dotRoom(state), state.seconds);
    painter.restore();

    stroke(painter, state, shape, Look::hairlineWidth,
        state.expanded ? Tav::hairline : withOpacity(Tav::blue, state.hasPending ? Look::pendingOpacity : 0));
    if (!state.expanded)
        stroke(painter, state, shape, Look::unreadWidth,
            withOpacity(Tav::lavender, Look::unreadOpacity * state.unread));
    stroke(painter, state, shape, Look::flashWidth, withOpacity(Tav::lavender, state.flash));
    if (state.neon > 0)
        paintNeon(painter, state, shape, geometry.radius);
    painter.restore();
}

bool animatesEveryFrame(const NotchBarState& state)
{
    return state.neon > 0 || StatusDots::spins(state.sessions, dotRoom(state));
}

} // namespace NotchRootPainter
