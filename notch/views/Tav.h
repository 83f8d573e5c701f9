#pragma once

#include <QColor>

// The shared colours of the notch and the card windows, sRGB.
namespace Tav {

inline const QColor red = QColor::fromRgbF(1, 0.36f, 0.33f);
inline const QColor statusRed = QColor::fromRgbF(1, 0.16f, 0.24f);
inline const QColor green = QColor::fromRgbF(0.33f, 0.84f, 0.47f);
inline const QColor blue = QColor::fromRgbF(0.3f, 0.62f, 1);
inline const QColor surface = QColor::fromRgbF(1, 1, 1, 0.06f);
inline const QColor hairline = QColor::fromRgbF(1, 1, 1, 0.09f);
inline const QColor dim = QColor::fromRgbF(1, 1, 1, 0.55f);
inline const QColor faint = QColor::fromRgbF(1, 1, 1, 0.36f);

// Written beside its uses in the notch, gathered here so every view means the same colour.
inline const QColor lavender = QColor::fromRgbF(0.76f, 0.64f, 1);
inline const QColor periwinkle = QColor::fromRgbF(0.56f, 0.66f, 0.97f);
// The desktop's neutral gray for idle chats.
inline const QColor systemGray = QColor::fromRgbF(0.56f, 0.56f, 0.58f);

} // namespace Tav

inline const QColor tavOrange = QColor::fromRgbF(1, 0.52f, 0.12f);
inline const QColor tavBlue = QColor::fromRgbF(0.3f, 0.62f, 1);

// `color` at `opacity` times its own alpha.
inline QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}
