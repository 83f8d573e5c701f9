/*
 * Reads the end of a file and cuts it to whole lines. readTail does the work, read drops its
 * offsets, and lines splits the bytes into views, so the array must outlive the list.
 */
#include "store/TailReader.h"

#include "platform/RegularFile.h"

#include <algorithm>

std::optional<QByteArray> TailReader::read(const QString& path, qint64 limit)
{
    std::optional<Tail> tail = readTail(path, limit);
    if (!tail)
        return std::nullopt;
    return std::move(tail->bytes);
}

std::optional<TailReader::Tail> TailReader::readTail(const QString& path, qint64 limit)
{
    if (path.isEmpty() || limit < 0)
        return std::nullopt;
    const RegularFile file(path);
    if (!file.isOpen())
        return std::nullopt;

    const qint64 size = std::max<qint64>(file.info().st_size, 0);
    qint64 wanted = std::min(limit, size);
    // With size 100 and limit 30, start is 70, and the extra byte makes it 69 with 31 wanted.
    qint64 start = size - wanted;
    // One byte more in front tells whether the tail begins at a line or inside one.
    const bool inside = start > 0;
    if (inside) {
        --start;
        ++wanted;
    }

    QByteArray bytes(wanted, Qt::Uninitialized);
    const qint64 got = file.readAt(bytes.data(), wanted, start);
    if (got < 0)
        return std::nullopt;
    // A short read would otherwise leave uninitialised bytes at the end.
    bytes.truncate(got);

    Tail tail{ .bytes = std::move(bytes),
        .start = start,
        .end = start + got,
        .device = quint64(file.info().st_dev),
        .inode = quint64(file.info().st_ino) };
    if (inside) {
        const qsizetype lineFeed = tail.bytes.indexOf('\n');
        // If byte 69 is a line feed, only it goes and start returns to 70. Without any line feed
        // everything goes, and start equals end.
        const qsizetype cut = lineFeed < 0 ? tail.bytes.size() : lineFeed + 1;
        tail.bytes.remove(0, cut);
        tail.start += cut;
    }
    return tail;
}

QList<QByteArrayView> TailReader::lines(const QByteArray& bytes)
{
    QList<QByteArrayView> lines;
    const QByteArrayView all(bytes);
    qsizetype begin = 0;
    while (begin < all.size()) {
        qsizetype end = all.indexOf('\n', begin);
        if (end < 0)
            end = all.size();
        if (end > begin)
            lines.append(all.sliced(begin, end - begin));
        // After a last line without a line feed this passes the size and ends the loop.
        begin = end + 1;
    }
    return lines;
}
