#include "TestSupport.h"
#include "store/images/ImageAttachments.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QImage screenshotLike(int width = 64, int height = 48)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 30, 36));
    QPainter painter(&image);
    painter.fillRect(4, 4, width / 2, height / 3, QColor(240, 120, 40));
    painter.fillRect(width / 3, height / 2, width / 2, height / 3, QColor(60, 140, 230));
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray chunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(body), crc.data());
    return out + body + crc;
}

// A valid PNG of `width` × `height` one-bit grey pixels, all black: a few kilobytes that decode to a huge
// image.
QByteArray bombPNG(quint32 width, quint32 height, bool fullData)
{
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 1; // bit depth
    header[9] = 0; // grey
    const qsizetype row = 1 + (qsizetype(width) + 7) / 8;
    const QByteArray raw(fullData ? row * height : row * 4, '\0');
    const QByteArray deflated
        = qCompress(raw).mid(4); // qCompress puts the length in front of the zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", deflated)
        + chunk("IEND", {});
}

mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A temporary home with the private images folder under it, and files to drop.
struct ImageFixture
{
    ImageFixture()
        : folder(home.filePath(u"run/MorvaneImages"_s))
        , attachments(folder)
    {
    }

    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = home.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write a test file");
        file.write(bytes);
        return path;
    }
    QStringList saved() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir home;
    QString folder;
    ImageAttachments attachments;
};

QMimeData* dropped(const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime->setUrls(urls);
    return mime;
}

// The checks every new attachment passes: a PNG of our own naming, private to the user, in the folder.
void verifyOwnPNG(const ImageFixture& f, const QUrl& url, const QSize& size)
{
    QVERIFY(url.isLocalFile());
    const QString path = url.toLocalFile();
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(f.folder).absoluteFilePath());
    QVERIFY(QUuid::fromString(QFileInfo(path).completeBaseName()).isNull() == false);
    QCOMPARE(QFileInfo(path).suffix(), u"png"_s);
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(modeOf(f.folder), mode_t(0700));
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), size);
}

} // namespace

// Pasted and dropped images become fresh PNG files in the private folder; whatever is not an image, is too
// large, or does not decode is left out without a trace.
class TestImageAttachments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Image data without files gives exactly one new file, from the first format that decodes.
    void pastedData_data()
    {
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<QList<QByteArray>>("data");
        QTest::addColumn<bool>("inProcess");

        const QByteArray png = encoded(screenshotLike(), "png");
        QTest::newRow("PNG and TIFF") << QStringList{ u"image/png"_s, u"image/tiff"_s }
                                      << QList<QByteArray>{ png, encoded(screenshotLike(), "tiff") } << false;
        QTest::newRow("JPEG") << QStringList{ u"image/jpeg"_s }
                              << QList<QByteArray>{ encoded(screenshotLike(), "jpeg") } << false;
        QTest::newRow("broken PNG, good BMP")
            << QStringList{ u"image/png"_s, u"image/bmp"_s }
            << QList<QByteArray>{ png.left(png.size() / 2), encoded(screenshotLike(), "bmp") } << false;
        QTest::newRow("decoded in this process") << QStringList{} << QList<QByteArray>{} << true;
    }
    void pastedData()
    {
        QFETCH(QStringList, formats);
        QFETCH(QList<QByteArray>, data);
        QFETCH(bool, inProcess);

        ImageFixture f;
        QMimeData mime;
        for (qsizetype i = 0; i < formats.size(); ++i)
            mime.setData(formats[i], data[i]);
        if (inProcess)
            mime.setImageData(screenshotLike());
        const QList<QUrl> urls = f.attachments.images(mime);
        QCOMPARE(urls.size(), 1);
        verifyOwnPNG(f, urls[0], screenshotLike().size());
        QCOMPARE(f.saved().size(), 1);
        if (formats.value(0) == "image/png"_L1 && data[0] == encoded(screenshotLike(), "png")) {
            QImage back(urls[0].toLocalFile());
            QCOMPARE(back.convertToFormat(QImage::Format_RGB32), screenshotLike());
        }
    }

    // Dropped image files give one new PNG each, in their order; the sources are never handed on.
    void droppedFiles()
    {
        ImageFixture f;
        const QString first = f.write(u"first.jpg"_s, encoded(screenshotLike(80, 20), "jpeg"));
        const QString notes = f.write(u"notes.txt"_s, "just text");
        const QString second = f.write(u"second.png"_s, encoded(screenshotLike(30, 90), "png"));
        std::unique_ptr<QMimeData> mime(dropped({ first, notes, second }));
        mime->setData(u"image/png"_s, encoded(screenshotLike(), "png")); // files win over data

        const QList<QUrl> urls = f.attachments.images(*mime);
        QCOMPARE(urls.size(), 2);
        verifyOwnPNG(f, urls[0], QSize(80, 20));
        verifyOwnPNG(f, urls[1], QSize(30, 90));
        QVERIFY(urls[0] != urls[1]);
        QCOMPARE(f.saved().size(), 2);
        QVERIFY(QFile::exists(first) && QFile::exists(second)); // sources untouched
    }

    // A dropped file that is not an image lets the pasted data count instead.
    void textFileWithData()
    {
        ImageFixture f;
        std::unique_ptr<QMimeData> mime(dropped({ f.write(u"notes.txt"_s, "just text") }));
        mime->setData(u"image/png"_s, encoded(screenshotLike(), "png"));
        const QList<QUrl> urls = f.attachments.images(*mime);
        QCOMPARE(urls.size(), 1);
        verifyOwnPNG(f, urls[0], screenshotLike().size());
    }

    // Files that are not images, are too large or do not decode give nothing, and leave nothing behind; the
    // data beside them is not used, since the drop held image files.
    void refusedFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");

        const QByteArray png = encoded(screenshotLike(), "png");
        QTest::newRow("truncated PNG") << u"cut.png"_s << png.left(png.size() - 30);
        QTest::newRow("only the PNG signature") << u"sig.png"_s << png.left(8);
        QTest::newRow("text that claims to be a PNG")
            << u"claims.png"_s << QByteArray("hello, not an image\n");
        QTest::newRow("100-megapixel header, little data") << u"huge.png"_s << bombPNG(10'000, 10'000, false);
        QTest::newRow("100-megapixel decompression bomb") << u"bomb.png"_s << bombPNG(10'000, 10'000, true);
        QTest::newRow("one line of 50 million pixels") << u"line.png"_s << bombPNG(50'000'000, 1, false);
        QTest::newRow("empty file") << u"empty.png"_s << QByteArray();
    }
    void refusedFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);

        ImageFixture f;
        std::unique_ptr<QMimeData> mime(dropped({ f.write(name, bytes) }));
        mime->setData(u"image/png"_s, encoded(screenshotLike(), "png"));
        QCOMPARE(f.attachments.images(*mime), QList<QUrl>());
        QCOMPARE(f.saved(), QStringList());
        // The same bytes as pasted data are refused alike.
        QMimeData pasted;
        pasted.setData(u"image/png"_s, bytes);
        QCOMPARE(f.attachments.images(pasted), QList<QUrl>());
        QCOMPARE(f.saved(), QStringList());
    }

    // A file larger than the limit, a pipe and a folder under an image's name are never read.
    void refusedWithoutReading()
    {
        ImageFixture f;
        const QString big = f.write(u"big.png"_s, {});
        QVERIFY(
            ::truncate(QFile::encodeName(big).constData(), ImageAttachments::maxBytes + 1) == 0); // sparse
        const QString pipe = f.home.filePath(u"pipe.png"_s);
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        const QString folder = f.home.filePath(u"folder.png"_s);
        QVERIFY(QDir().mkdir(folder));
        const QString good = f.write(u"good.png"_s, encoded(screenshotLike(), "png"));

        std::unique_ptr<QMimeData> mime(dropped({ big, pipe, folder, good }));
        const QList<QUrl> urls = f.attachments.images(*mime);
        QCOMPARE(urls.size(), 1);
        verifyOwnPNG(f, urls[0], screenshotLike().size());
    }

    // The folder is made private, also when it was there already, and a link planted in its place is refused.
    void privateFolder()
    {
        ImageFixture f;
        QVERIFY(QDir().mkpath(f.folder));
        QVERIFY(QFile::setPermissions(f.folder,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                | QFile::ReadGroup | QFile::ExeGroup));
        const std::optional<QUrl> url = f.attachments.savePNG(screenshotLike());
        QVERIFY(url);
        QCOMPARE(modeOf(f.folder), mode_t(0700));

        ImageFixture planted;
        const QString elsewhere = planted.home.filePath(u"elsewhere"_s);
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir().mkpath(QFileInfo(planted.folder).absolutePath()));
        QVERIFY(QFile::link(elsewhere, planted.folder));
        QCOMPARE(planted.attachments.savePNG(screenshotLike()), std::nullopt);
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Saved files stay where they are: nothing here deletes them, and a new one never replaces an old one.
    void filesStay()
    {
        ImageFixture f;
        QStringList paths;
        {
            const ImageAttachments attachments(f.folder);
            for (int i = 0; i < 3; ++i)
                paths.append(attachments.savePNG(screenshotLike())->toLocalFile());
        }
        QCOMPARE(QSet<QString>(paths.cbegin(), paths.cend()).size(), 3);
        for (const QString& path : std::as_const(paths))
            QVERIFY(QFile::exists(path));
        QCOMPARE(f.attachments.savePNG(QImage()), std::nullopt);
        QCOMPARE(f.saved().size(), 3);
    }
};

QTEST_MAIN(TestImageAttachments)
#include "tst_imageattachments.moc"
