#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

// The mascot's images, by pose name ("bar-head", "bust-idle", ...), decoded once and kept.
namespace Mascot {

// None when there is no image of that name; a later call looks again.
std::optional<QImage> image(const QString& name);

// Draws the pose fitted into (or, with `fill`, filling) `rect`, lifted by `hop` points; nothing without an
// image.
void paint(QPainter& painter, const QRectF& rect, const QString& pose, bool fill, double hop = 0);

} // namespace Mascot
