#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

// The capsule button of the notch and the card windows: white (or tinted) with black text when primary,
// translucent white with white text otherwise.
class TavButton : public QAbstractButton
{
    Q_OBJECT

public:
    struct Style
    {
        bool primary = false;
        bool large = false;
        std::optional<QColor> tint;
    };

    explicit TavButton(const QString& text, Style style, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // Painting apart from the widget, so it can be drawn into an image.
    static QSizeF size(const QString& text, const Style& style);
    static void paint(
        QPainter& painter, const QRectF& rect, const QString& text, const Style& style, bool pressed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
};
