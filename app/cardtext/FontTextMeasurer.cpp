#include "app/cardtext/FontTextMeasurer.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

FontTextMeasurer::FontTextMeasurer(QFont base)
    : m_base(std::move(base))
{
}

QFont FontTextMeasurer::fontFor(Font font) const
{
    QFont chosen = m_base;
    // The card's sizes are pixels, as all its geometry; a point is more than a pixel on X11.
    chosen.setPixelSize(qRound(font.pointSize));
    chosen.setWeight(font.semibold ? QFont::DemiBold : QFont::Normal);
    return chosen;
}

double FontTextMeasurer::height(const QString& text, Font font, double width, double lineSpacing) const
{
    QString plain = text;
    plain.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(plain, fontFor(font));
    QTextOption option;
    // A word wider than the line (a link, a hash) breaks inside itself, as the card's text does.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF metrics(layout.font());
    double height = 0;
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height() + metrics.leading();
        ++lines;
    }
    layout.endLayout();
    // The paragraph style adds its own spacing between lines.
    return height + std::max(lines - 1, 0) * lineSpacing;
}

double FontTextMeasurer::lineHeight(Font font) const
{
    const QFontMetricsF metrics(fontFor(font));
    return std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
}
