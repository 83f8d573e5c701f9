/*
 * Draws a capsule button through static functions that need no widget; the widget passes them its
 * text, style and pressed state. Size and painting take their font from one helper, so the
 * measured width matches the drawn label. Clicks and the pressed state come from QAbstractButton.
 */
#include "notch/views/TavButton.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {

struct Look
{
    static constexpr double fontSize = 12;
    static constexpr double largeFontSize = 13;
    static constexpr double padX = 14;
    static constexpr double largePadX = 18;
    static constexpr double height = 30;
    static constexpr double largeHeight = 34;
    static constexpr double plainFillOpacity = 0.12;
    static constexpr double pressedOpacity = 0.7;
};

QFont labelFont(const TavButton::Style& style)
{
    QFont font;
    // The look's sizes are pixels, as all geometry here; a point is more than a pixel on X11.
    font.setPixelSize(qRound(style.large ? Look::largeFontSize : Look::fontSize));
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

TavButton::TavButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(std::move(style))
{
    // setText() can derive a shortcut from an ampersand, so the shortcut is cleared after it; in
    // the other order it would come back.
    setText(text);
    // The label is painted as it stands; an ampersand in it must not become a keyboard shortcut.
    setShortcut({});
    setCursor(Qt::PointingHandCursor);
}

QSize TavButton::sizeHint() const
{
    const QSizeF hint = size(text(), m_style);
    // Rounds up so that a fraction of a pixel is not cut off: 71.3 becomes 72.
    return { int(std::ceil(hint.width())), int(std::ceil(hint.height())) };
}

QSizeF TavButton::size(const QString& text, const Style& style)
{
    const QFontMetricsF metrics(labelFont(style));
    // Only the width follows the text: a label measuring 50 gives 78 by 30, or 86 by 34 when
    // large.
    return { metrics.horizontalAdvance(text) + 2 * (style.large ? Look::largePadX : Look::padX),
        style.large ? Look::largeHeight : Look::height };
}

void TavButton::paint(
    QPainter& painter, const QRectF& rect, const QString& text, const Style& style, bool pressed)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplies what the caller has set instead of replacing it: a painter at 0.5 draws a pressed
    // button at 0.35.
    painter.setOpacity(painter.opacity() * (pressed ? Look::pressedOpacity : 1.0));
    // A tint counts only for a primary button and keeps its own alpha; otherwise the fill is white
    // at 0.12.
    QColor fill = style.primary ? style.tint.value_or(Qt::white) : QColor(255, 255, 255);
    if (!style.primary)
        fill.setAlphaF(float(Look::plainFillOpacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.setFont(labelFont(style));
    painter.setPen(style.primary ? Qt::black : Qt::white);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

void TavButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole widget, so a layout that stretches the button stretches the capsule too.
    paint(painter, QRectF(rect()), text(), m_style, isDown());
}
