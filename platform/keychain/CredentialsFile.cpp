#include "platform/keychain/CredentialsFile.h"

#include "platform/UserName.h"

#include <QByteArray>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Larger than any login; a bigger file is not Claude Code's.
constexpr qint64 maximumSize = 1 << 20;

} // namespace

CredentialsFile::CredentialsFile(QString path)
    : m_path(std::move(path))
{
}

ClaudeLoginItem::Read CredentialsFile::read()
{
    Read result;
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ELOOP) {
        // A link is followed to its target, which is what a write replaces too.
        const QString target = QFileInfo(m_path).canonicalFilePath();
        if (target.isEmpty()) {
            result.status = Status::missing;
            return result;
        }
        return CredentialsFile(target).read();
    }
    if (fd < 0) {
        result.status = errno == ENOENT ? Status::missing : Status::failed;
        return result;
    }
    struct stat info;
    QByteArray bytes;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maximumSize;
    while (ok) {
        char buffer[16384];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || bytes.size() + got > maximumSize)
            ok = false;
        if (got <= 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    if (!ok)
        return result;
    result.status = Status::found;
    result.account = currentUserName();
    result.data = QString::fromUtf8(bytes);
    return result;
}

bool CredentialsFile::write(const QString& data, const QString&)
{
    return PrivateFile::replace(m_path, data.toUtf8(), m_stepHook);
}

bool CredentialsFile::remove()
{
    return ::unlink(QFile::encodeName(m_path).constData()) == 0 || errno == ENOENT;
}
