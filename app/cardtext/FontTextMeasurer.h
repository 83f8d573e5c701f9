#pragma once

#include "store/TextMeasurer.h"

#include <QFont>

// Measures the card's texts with the application font, as the card's views draw them. Needs a
// QGuiApplication.
class FontTextMeasurer final : public TextMeasurer
{
public:
    explicit FontTextMeasurer(QFont base);

    double height(const QString& text, Font font, double width, double lineSpacing = 0) const override;
    double lineHeight(Font font) const override;

private:
    QFont fontFor(Font font) const;

    QFont m_base;
};
