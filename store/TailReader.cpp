#include "store/TailReader.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd); // a failed close loses nothing of a read-only file
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::optional<QByteArray> TailReader::read(const QString& path, qint64 limit)
{
    if (path.isEmpty() || limit < 0)
        return std::nullopt;
    const QByteArray native = QFile::encodeName(path);

    // Checked before opening too: opening some devices has effects of its own.
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    // Non-blocking, so a path swapped for a FIFO after the check cannot hang the open.
    const Descriptor file(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;

    const qint64 size = std::max<qint64>(info.st_size, 0);
    qint64 wanted = std::min(limit, size);
    qint64 start = size - wanted;
    // One byte more in front tells whether the tail begins at a line or inside one.
    const bool inside = start > 0;
    if (inside) {
        --start;
        ++wanted;
    }

    QByteArray bytes(wanted, Qt::Uninitialized);
    qint64 got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(file.get(), bytes.data() + got, size_t(wanted - got), off_t(start + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break; // the file was cut short meanwhile
        got += n;
    }
    bytes.truncate(got);

    if (inside) {
        const qsizetype lineFeed = bytes.indexOf('\n');
        bytes.remove(0, lineFeed < 0 ? bytes.size() : lineFeed + 1);
    }
    return bytes;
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
        begin = end + 1;
    }
    return lines;
}
