#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace AtomicFile {

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

QString failure(const QString& path, int error)
{
    return u"Couldn’t write “%1”: %2"_s.arg(QFileInfo(path).fileName(), describe(error));
}

} // namespace

QString describe(int error)
{
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

QString resolvedTarget(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    // A bounded walk, so a loop of links ends.
    for (int hop = 0; hop < 40; ++hop) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            break;
        QString next = info.symLinkTarget(); // absolute, resolved against the link's folder
        if (next.isEmpty())
            break;
        current = next;
    }
    // The folder part may hold links too; the file name stays what the last link names.
    const QFileInfo last(current);
    const QString folder = last.dir().canonicalPath();
    return folder.isEmpty() ? current : folder + u'/' + last.fileName();
}

std::optional<QString> write(const QString& path, const QByteArray& bytes, const Options& options)
{
    const QString target = options.followLinks ? resolvedTarget(path) : QFileInfo(path).absoluteFilePath();
    const QFileInfo targetInfo(target);
    const QByteArray nativeTarget = QFile::encodeName(target);

    mode_t mode = options.newFileMode;
    struct stat existing
    {
    };
    const bool exists = (options.followLinks ? ::stat(nativeTarget.constData(), &existing)
                                             : ::lstat(nativeTarget.constData(), &existing))
        == 0;
    if (!exists && errno != ENOENT)
        return failure(target, errno); // not absent, only out of reach: nothing to replace blindly
    if (exists && S_ISDIR(existing.st_mode))
        return failure(target, EISDIR);
    if (exists && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    else if (exists && options.followLinks)
        return failure(target, EINVAL); // a device or a pipe is nothing to replace
    if (options.mode)
        mode = *options.mode;

    // A new file is created as any new file is, narrowed by the umask; one that replaces a file, or has its
    // mode given, is created private and takes that mode before any byte is in it, so a private file is never
    // readable by others, not even for a moment.
    const bool exact = (exists && S_ISREG(existing.st_mode)) || options.mode;

    // A hidden name in the same folder: rename() is atomic only within one file system.
    const QByteArray stem
        = QFile::encodeName(targetInfo.absolutePath() + u"/."_s + targetInfo.fileName()) + ".tmp-";
    QByteArray temporary;
    Descriptor file;
    for (int attempt = 0; file.fd < 0 && attempt < 100; ++attempt) {
        temporary = stem + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        file.fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exact ? 0600 : mode);
        if (file.fd < 0 && errno != EEXIST)
            return failure(target, errno);
    }
    if (file.fd < 0)
        return failure(target, EEXIST);

    const auto abandon = [&](int error) {
        ::unlink(temporary.constData());
        return failure(target, error);
    };
    if (exact && ::fchmod(file.fd, mode) != 0)
        return abandon(errno);
    if (exists && S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid()) {
        // Keep the group as well; a failure here leaves our own group, which is what a new file gets.
        [[maybe_unused]] const int ignored = ::fchown(file.fd, uid_t(-1), existing.st_gid);
    }
    if (!writeAll(file.fd, bytes) || ::fsync(file.fd) != 0)
        return abandon(errno);
    if (::close(file.fd) != 0) {
        file.fd = -1;
        return abandon(errno);
    }
    file.fd = -1;

    if (options.beforeRename)
        options.beforeRename();
    if (options.lastCheck) {
        if (std::optional<QString> refused = options.lastCheck()) {
            ::unlink(temporary.constData());
            return refused;
        }
    }
    if (::rename(temporary.constData(), nativeTarget.constData()) != 0)
        return abandon(errno);

    // The folder is not flushed: that would only make the rename itself survive a crash that comes right
    // after it, at the cost of a journal commit (about as long as the write); either way a crash leaves the
    // old file or the new one, whole.
    return std::nullopt;
}

} // namespace AtomicFile
