#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

class QImage;
class QMimeData;

// Pasted and dropped images, turned into PNG files of our own in the folder private to the user. Whatever the
// pasteboard or a dropped file holds is decoded and encoded again, so only a fresh file under a new name ever
// reaches a chat, never the source itself. May block briefly while images are read and encoded.
class ImageAttachments
{
public:
    // Anything larger is refused before it is decoded: a file or pasted data of more bytes than this, or an
    // image of more pixels (an 8K screen holds about 33 million) by the size its header gives.
    static constexpr qint64 maxBytes = 128LL * 1024 * 1024;
    static constexpr qint64 maxPixels = 40'000'000;

    // `folder` is made (0700) when the first image is saved.
    explicit ImageAttachments(QString folder);

    // New PNG files, in pasteboard order, of the image files on `pasteboard`; when it holds none, of the
    // image data it offers (one file). An image that cannot be read, is too large or does not decode is left
    // out.
    QList<QUrl> images(const QMimeData& pasteboard) const;

    // Writes `image` whole as a new PNG file named by a fresh UUID; none when encoding or writing fails.
    std::optional<QUrl> savePNG(const QImage& image) const;

    // `bytes` decoded by what they hold (not by any name), within the limits above; none otherwise.
    static std::optional<QImage> decode(const QByteArray& bytes);

private:
    QString m_folder;
};
