#include "store/images/ImageAttachments.h"

#include "platform/Paths.h"
#include "platform/PrivateFile.h"
#include "platform/RegularFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

// The reader's own allocation limit, in MiB, as a second guard: room for the largest image allowed at 4 bytes
// a pixel.
constexpr int allocationLimitMiB = int((ImageAttachments::maxPixels * 4) / (1024 * 1024)) + 1;

// Whether the file at `path` is an image by its name, as the pasteboard's content types tell; only regular
// files qualify, so a pipe or a device is never opened.
bool isImageFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    static const QMimeDatabase types;
    return types.mimeTypeForFile(info, QMimeDatabase::MatchExtension).name().startsWith("image/"_L1);
}

// The whole file, when it is a regular file of at most the byte limit.
std::optional<QByteArray> readLimited(const QString& path)
{
    const RegularFile file(path);
    if (!file.isOpen() || file.info().st_size > ImageAttachments::maxBytes)
        return std::nullopt;
    QByteArray bytes(qsizetype(file.info().st_size), Qt::Uninitialized);
    const qint64 got = file.readAt(bytes.data(), bytes.size(), 0);
    if (got < 0)
        return std::nullopt;
    bytes.truncate(qsizetype(got));
    return bytes;
}

// The image the pasteboard offers as data, from the first format that decodes: PNG, TIFF, then any other
// image format it names, and last an image already decoded by whoever put it there in this process.
std::optional<QImage> offeredImage(const QMimeData& pasteboard)
{
    QStringList formats{ u"image/png"_s, u"image/tiff"_s };
    for (const QString& format : pasteboard.formats())
        if (format.startsWith("image/"_L1) && !formats.contains(format))
            formats.append(format);
    for (const QString& format : std::as_const(formats))
        if (pasteboard.hasFormat(format))
            if (std::optional<QImage> image = ImageAttachments::decode(pasteboard.data(format)))
                return image;
    if (pasteboard.hasImage()) {
        QImage image = qvariant_cast<QImage>(pasteboard.imageData());
        if (!image.isNull() && qint64(image.width()) * image.height() <= ImageAttachments::maxPixels)
            return image;
    }
    return std::nullopt;
}

} // namespace

ImageAttachments::ImageAttachments(QString folder)
    : m_folder(std::move(folder))
{
}

std::optional<QImage> ImageAttachments::decode(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer); // no format given: the reader goes by the content
    reader.setAllocationLimit(allocationLimitMiB);
    reader.setAutoTransform(true);
    // The header's size, read before any pixel is: a huge or lying image is refused without decoding it.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maxPixels)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull() || qint64(image.width()) * image.height() > maxPixels)
        return std::nullopt;
    return image;
}

std::optional<QUrl> ImageAttachments::savePNG(const QImage& image) const
{
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return std::nullopt;
    buffer.close();
    // A folder of another user or a link planted in its place is refused, not written into.
    if (!Paths::makePrivateDir(m_folder))
        return std::nullopt;
    const QString path = m_folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".png"_L1;
    if (!PrivateFile::replaceUnflushed(path, png))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

QList<QUrl> ImageAttachments::images(const QMimeData& pasteboard) const
{
    QStringList files;
    for (const QUrl& url : pasteboard.urls())
        if (url.isLocalFile() && isImageFile(url.toLocalFile()))
            files.append(url.toLocalFile());

    QList<QUrl> saved;
    if (!files.isEmpty()) {
        for (const QString& file : std::as_const(files)) {
            const std::optional<QByteArray> bytes = readLimited(file);
            const std::optional<QImage> image = bytes ? decode(*bytes) : std::nullopt;
            if (const std::optional<QUrl> url = image ? savePNG(*image) : std::nullopt)
                saved.append(*url);
        }
        return saved;
    }

    const std::optional<QImage> image = offeredImage(pasteboard);
    if (const std::optional<QUrl> url = image ? savePNG(*image) : std::nullopt)
        saved.append(*url);
    return saved;
}
