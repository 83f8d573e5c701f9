#include "platform/RegularFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

RegularFile::RegularFile(const QString& path)
{
    // A NUL would end the path early and name another file.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return;
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &m_info) != 0 || !S_ISREG(m_info.st_mode))
        return;
    m_fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_fd >= 0 && (::fstat(m_fd, &m_info) != 0 || !S_ISREG(m_info.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
    }
}

qint64 RegularFile::readAt(char* into, qint64 length, qint64 offset) const
{
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::pread(m_fd, into + got, size_t(length - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break; // the end, or a file cut short meanwhile
        got += n;
    }
    return got;
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd); // read-only: a failed close loses nothing
}
