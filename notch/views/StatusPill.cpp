/*
 * Measures and paints a capsule holding a status mark and its label. Painting calls size() for its
 * own box, so a caller that reserves size() for the same status gets a pill that fills it exactly.
 * Both use the same font and mark frame; changing one side alone would push the label out of
 * place.
 */
#include "notch/views/StatusPill.h"

#include "notch/views/StatusMark.h"
#include "notch/views/Tav.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

struct Look
{
    static constexpr double spacing = 5;
    static constexpr double markSize = 6;
    static constexpr double fontSize = 11;
    static constexpr double padX = 9;
    static constexpr double padY = 4;
    static constexpr double backgroundOpacity = 0.14;
};

QFont labelFont()
{
    QFont font;
    font.setPixelSize(qRound(Look::fontSize)); // the look's sizes are pixels, as all geometry here
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

namespace StatusPill {

QSizeF size(AgentStatus status)
{
    const QFontMetricsF metrics(labelFont());
    // A working mark is one wider, 7 instead of 6, so the pill's width changes with the status
    // even for labels of equal length.
    const double mark = StatusMark::frame(status, Look::markSize);
    const double width = mark + Look::spacing + metrics.horizontalAdvance(label(status));
    return { width + 2 * Look::padX, std::max(mark, metrics.height()) + 2 * Look::padY };
}

void paint(QPainter& painter, QPointF origin, AgentStatus status, bool browser, double seconds)
{
    const QSizeF whole = size(status);
    const QRectF rect(origin, whole);
    const QColor color = statusColor(status, browser);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Multiplies the colour's own alpha: an idle browser chat at 0.6 gets a background of 0.6 *
    // 0.14 = 0.084.
    painter.setBrush(withOpacity(color, Look::backgroundOpacity));
    painter.drawRoundedRect(rect, whole.height() / 2, whole.height() / 2);

    const double mark = StatusMark::frame(status, Look::markSize);
    const QRectF markRect(rect.left() + Look::padX, rect.center().y() - mark / 2, mark, mark);
    StatusMark::paint(painter, markRect, status, Look::markSize, browser, seconds);

    painter.setFont(labelFont());
    painter.setPen(color);
    // The box is one spacing wider than the label and runs into the right padding. A label 40 wide
    // gets a box of 45 that ends 4 before the pill's edge.
    const QRectF text(markRect.right() + Look::spacing, rect.top(),
        rect.right() - Look::padX - markRect.right(), rect.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label(status));
    painter.restore();
}

} // namespace StatusPill
