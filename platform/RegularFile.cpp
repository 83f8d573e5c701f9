#include "platform/RegularFile.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

RegularFile::RegularFile(const QString& path)
{
    // A NUL would end the path early and name another file.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return;
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_fd >= 0 && (::fstat(m_fd, &m_info) != 0 || !S_ISREG(m_info.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd); // read-only: a failed close loses nothing
}
