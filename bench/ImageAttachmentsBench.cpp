// Pasted and dropped images: ImageAttachments::images(from:) on a 12-megapixel screenshot, as a dropped file
// and as pasted PNG data, against one QImage decode and PNG encode of the same image. The ratio is the
// store's own overhead: reading the file within its limits, the header check, the private folder and the
// atomic, flushed write of the new file.

#include "BenchTiming.h"
#include "store/images/ImageAttachments.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int runs = 9;
constexpr double target = 1.2;

// A 4032 × 3024 picture drawn like a desktop: flat panels, window bars, lines of "text" and a photo-like
// gradient with noise, so the PNG coder sees both easy and hard regions.
QImage screenshot()
{
    QImage image(4032, 3024, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(238, 238, 242));
    QPainter painter(&image);
    QRandomGenerator random(11);
    for (int window = 0; window < 14; ++window) {
        const QRect frame(
            random.bounded(3200), random.bounded(2400), 600 + random.bounded(900), 400 + random.bounded(700));
        painter.fillRect(frame, QColor(250, 250, 252));
        painter.fillRect(frame.x(), frame.y(), frame.width(), 44, QColor(210, 212, 220));
        for (int line = 70; line < frame.height() - 20; line += 26) {
            const int length = 80 + random.bounded(frame.width() - 120);
            for (int x = 20; x < length; x += 9 + random.bounded(5))
                painter.fillRect(
                    frame.x() + x, frame.y() + line, 6, 14, QColor(40, 40, 48, 90 + random.bounded(160)));
        }
    }
    QLinearGradient sky(0, 0, 1400, 900);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(230, 150, 80));
    const QRect photo(2400, 1800, 1400, 900);
    painter.fillRect(photo, sky);
    painter.end();
    for (int y = photo.top(); y <= photo.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = photo.left(); x <= photo.right(); ++x) {
            const int noise = int(random.bounded(24)) - 12;
            const QRgb pixel = row[x];
            row[x] = qRgb(qBound(0, qRed(pixel) + noise, 255), qBound(0, qGreen(pixel) + noise, 255),
                qBound(0, qBlue(pixel) + noise, 255));
        }
    }
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir home;
    const QByteArray source = png(screenshot());
    const QString sourcePath = home.filePath(u"screenshot.png"_s);
    {
        QFile file(sourcePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(source) != source.size())
            return 1;
    }
    const QString folder = home.filePath(u"run/MorvaneImages"_s);
    const ImageAttachments attachments(folder);
    QMimeData dropped;
    dropped.setUrls({ QUrl::fromLocalFile(sourcePath) });
    QMimeData pasted;
    pasted.setData(u"image/png"_s, source);

    std::vector<double> baseline, fromFile, fromData;
    qsizetype written = 0;
    const std::function<void()> jobs[] = {
        [&] {
            baseline.push_back(BenchTiming::medianMs(1, [&] {
                QImage image;
                QImageReader(sourcePath).read(&image);
                written = png(image).size();
            }));
        },
        [&] {
            fromFile.push_back(BenchTiming::medianMs(1, [&] {
                if (attachments.images(dropped).size() != 1)
                    std::abort();
            }));
        },
        [&] {
            fromData.push_back(BenchTiming::medianMs(1, [&] {
                if (attachments.images(pasted).size() != 1)
                    std::abort();
            }));
        },
    };
    for (int run = 0; run < runs; ++run) {
        // A different order each round, so no one of them always runs on a warmer or a busier machine.
        for (int job = 0; job < 3; ++job)
            jobs[(run + job) % 3]();
        // Keep the disk as it was; the store itself never deletes these files.
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            QFile::remove(folder + u'/' + name);
    }

    const double base = BenchTiming::median(baseline);
    const double file = BenchTiming::median(fromFile);
    const double data = BenchTiming::median(fromData);
    std::printf(
        "12-megapixel screenshot (4032 x 3024), PNG of %.1f MB, re-encoded to %.1f MB; median of %d\n",
        double(source.size()) / 1e6, double(written) / 1e6, runs);
    std::printf("  baseline: one QImage decode + PNG encode     %8.1f ms\n", base);
    std::printf("  images(from:), dropped file                  %8.1f ms   ratio %.3f (target <= %.1f)\n",
        file, file / base, target);
    std::printf("  images(from:), pasted PNG data               %8.1f ms   ratio %.3f (target <= %.1f)\n",
        data, data / base, target);
    return 0;
}
