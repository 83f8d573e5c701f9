/*
 * Computes text sizes by arithmetic alone, from point size and character count.
 */
#include "store/TextMeasurer.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

double FixedTextMeasurer::height(const QString& text, Font font, double width, double lineSpacing) const
{
    // At 12 points and width 100 this gives 16 characters, so 40 need 3 lines; at least 1 avoids
    // dividing by zero below.
    const qsizetype perLine = std::max<qsizetype>(1, qsizetype(std::floor(width / advance(font))));
    qsizetype lines = 0;
    for (const QStringView paragraph : QStringView(text).split(u'\n'))
        lines += std::max<qsizetype>(1, (paragraph.size() + perLine - 1) / perLine);
    return double(lines) * font.pointSize * 1.25 + double(lines - 1) * lineSpacing;
}

double FixedTextMeasurer::lineHeight(Font font) const
{
    return std::ceil(font.pointSize * 1.25);
}
