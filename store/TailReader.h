#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

// Reads the end of a file that another program writes (a transcript, an editor's log), named by input the
// store does not control. Only regular files are opened, so a FIFO, a device or a folder yields nothing
// instead of blocking or reading without end; at most the size the file had when opened is read, so a file
// that grows meanwhile cannot stretch the read.
class TailReader
{
public:
    // The end of a file as read: whole lines, and where in the file they lie.
    struct Tail
    {
        QByteArray bytes;
        qint64 start = 0; // the file offset of the first byte kept, always the start of a line
        qint64 end = 0; // the file offset just after the last byte read: the file's size when it was read
        // Which file was read, for a reader that must know whether the path still names it.
        quint64 device = 0;
        quint64 inode = 0;
    };

    // The last `limit` bytes of the file at `path`, starting at a line: when the read begins inside the file
    // and not just after a line feed, the partial first line is dropped. None when the path is not a regular
    // file or cannot be opened or read.
    static std::optional<QByteArray> read(const QString& path, qint64 limit);
    // The same, with the offsets the bytes came from, for a reader that continues from a known offset.
    static std::optional<Tail> readTail(const QString& path, qint64 limit);

    // The non-empty lines of `bytes`, split at line feeds, oldest first. The views point into `bytes`.
    static QList<QByteArrayView> lines(const QByteArray& bytes);
};
