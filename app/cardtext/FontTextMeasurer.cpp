#include "app/cardtext/FontTextMeasurer.h"

#include <QFontMetricsF>
#include <QRectF>
#include <cmath>

namespace {

// The height the layout is given; the text is never cut.
constexpr double unbounded = 10000;

} // namespace

FontTextMeasurer::FontTextMeasurer(QFont base)
    : m_base(std::move(base))
{
}

QFont FontTextMeasurer::fontFor(Font font) const
{
    QFont chosen = m_base;
    chosen.setPointSizeF(font.pointSize);
    chosen.setWeight(font.semibold ? QFont::DemiBold : QFont::Normal);
    return chosen;
}

double FontTextMeasurer::height(const QString& text, Font font, double width, double lineSpacing) const
{
    const QFontMetricsF metrics(fontFor(font));
    const double height
        = metrics.boundingRect(QRectF(0, 0, width, unbounded), Qt::TextWordWrap, text).height();
    // The metrics lay lines out at the font's own spacing; the paragraph style adds its own between them.
    const double lines = std::max(1.0, std::round(height / metrics.lineSpacing()));
    return height + (lines - 1) * lineSpacing;
}

double FontTextMeasurer::lineHeight(Font font) const
{
    const QFontMetricsF metrics(fontFor(font));
    return std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
}
