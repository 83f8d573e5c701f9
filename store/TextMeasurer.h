#pragma once

#include <QString>

// Measures text the way the card's views will draw it, so the store can size the card before they lay it out.
// The application measures with the application font; headless code and tests use FixedTextMeasurer.
class TextMeasurer
{
public:
    struct Font
    {
        double pointSize = 12;
        bool semibold = false;
    };

    virtual ~TextMeasurer() = default;

    // The height of the bounding rectangle of `text` as plain text wrapped at `width`, with the font's
    // leading and `lineSpacing` extra points between lines.
    virtual double height(const QString& text, Font font, double width, double lineSpacing = 0) const = 0;
    // One line of the font: ascender − descender + leading, rounded up.
    virtual double lineHeight(Font font) const = 0;
};

// Metrics without a font: every character is half the point size wide, a line is 1.25 point sizes high, and
// a line breaks at the last character that fits. Predictable enough to test every size rule against.
class FixedTextMeasurer final : public TextMeasurer
{
public:
    double height(const QString& text, Font font, double width, double lineSpacing = 0) const override;
    double lineHeight(Font font) const override;

    static double advance(Font font) { return font.pointSize / 2; }
};
