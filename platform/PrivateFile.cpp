/*
 * Both public functions end in one helper and differ only in whether it waits for the disk. The
 * helper resolves a link, sees to the folder, fills a temporary file beside the target and renames
 * it into place. A failure before the rename removes the temporary file and leaves the old content
 * alone.
 */
#include "platform/PrivateFile.h"

#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One write may take only part of the bytes: if 6 of 10 are taken, the next call starts at offset
// 6 and asks for 4. Empty content succeeds without a call.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool write(const QString& path, const QByteArray& bytes, const std::function<void(PrivateFile::Step)>& onStep,
    bool flush);

} // namespace

bool PrivateFile::replace(
    const QString& path, const QByteArray& bytes, const std::function<void(Step)>& onStep)
{
    return write(path, bytes, onStep, true);
}

bool PrivateFile::replaceUnflushed(const QString& path, const QByteArray& bytes)
{
    return write(path, bytes, {}, false);
}

namespace {

bool write(const QString& path, const QByteArray& bytes, const std::function<void(PrivateFile::Step)>& onStep,
    bool flush)
{
    using Step = PrivateFile::Step;
    QString target = path;
    if (QFileInfo(path).isSymLink()) {
        // This is empty for a link whose target does not exist, so such a link is refused.
        target = QFileInfo(path).canonicalFilePath();
        if (target.isEmpty())
            return false;
    }
    const QString folder = QFileInfo(target).absolutePath();
    // Only a missing folder is made private; an existing one keeps its mode.
    if (!QFileInfo(folder).isDir() && !Paths::makePrivateDir(folder))
        return false;

    const auto step = [&](Step reached) {
        if (onStep)
            onStep(reached);
    };
    // The same folder means the same file system, which rename needs to be atomic.
    QByteArray temporary = QFile::encodeName(target + QStringLiteral(".XXXXXX"));
    // mkostemp creates the file 0600 whatever the umask: not readable by others, not even for a moment.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    step(Step::temporaryCreated);
    bool ok = writeAll(fd, bytes);
    step(Step::written);
    ok = ok && (!flush || fsync(fd) == 0);
    step(Step::flushed);
    // close comes first in the expression so that the descriptor is released even after an earlier
    // failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    step(Step::renamed);
    if (!flush)
        return true;
    // The rename reaches the disk with its folder.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place, so failing to sync the folder does not change the
    // result.
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace
