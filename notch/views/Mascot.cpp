#include "notch/views/Mascot.h"

#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

constexpr int maximumPixels = 320;
// Images are drawn at two pixels per point.
constexpr double pixelsPerPoint = 2;

QHash<QString, QImage>& cache()
{
    static QHash<QString, QImage> images;
    return images;
}

} // namespace

namespace Mascot {

std::optional<QImage> image(const QString& name)
{
    if (const auto found = cache().constFind(name); found != cache().constEnd())
        return *found;
    const QString file = u":/Mascot/"_s + name + u".png"_s;
    if (!QFile::exists(file))
        return std::nullopt;
    // Read as the PNG it is by Qt's own decoder: guessing the format would load every image plugin to ask it.
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    const QSize full = reader.size();
    if (!full.isValid())
        return std::nullopt;
    // Decoded straight to its shown size, never larger than needed.
    if (std::max(full.width(), full.height()) > maximumPixels)
        reader.setScaledSize(full.scaled(maximumPixels, maximumPixels, Qt::KeepAspectRatio));
    QImage decoded = reader.read();
    if (decoded.isNull())
        return std::nullopt;
    decoded.setDevicePixelRatio(pixelsPerPoint);
    cache().insert(name, decoded);
    return decoded;
}

void paint(QPainter& painter, const QRectF& rect, const QString& pose, bool fill, double hop)
{
    const std::optional<QImage> picture = image(pose);
    if (!picture)
        return;
    const QSizeF size = picture->deviceIndependentSize().scaled(
        rect.size(), fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const QRectF target(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2 - hop,
        size.width(), size.height());
    // The bar draws the same pose at the same size on every frame while a chat works: scaled once, then the
    // scaled copy is drawn.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (size * ratio).toSize();
    static QHash<QString, QImage> scaled;
    QImage& copy = scaled[pose];
    if (copy.size() != pixels) {
        copy = picture->scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        copy.setDevicePixelRatio(ratio);
    }
    painter.save();
    painter.setClipRect(rect.adjusted(0, -hop, 0, 0));
    painter.drawImage(target, copy);
    painter.restore();
}

} // namespace Mascot
