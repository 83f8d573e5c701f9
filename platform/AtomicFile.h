#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

// Replaces a user's file whole: the bytes go to a temporary file in the target's own folder, are flushed to
// disk and renamed over the target, so a reader (or a crash at any point) sees the old file or the new one,
// never a mix. A symbolic link is written through: its final target is replaced and the link stays.
namespace AtomicFile {

struct Options
{
    // Mode of a file that does not exist yet, narrowed by the umask; an existing file keeps its own mode, and
    // `mode` is taken exactly.
    mode_t newFileMode = 0644;
    std::optional<mode_t> mode;
    // False: a symbolic link at `path` is itself replaced by the new file instead of written through.
    bool followLinks = true;
    // Runs after the temporary file is complete and before it is renamed over the target; lets a test stop
    // the process exactly there.
    std::function<void()> beforeRename;
    // Runs last, right before the rename; an error text abandons the write and is what write() returns.
    std::function<std::optional<QString>()> lastCheck;
};

// The path that a write of `path` replaces: `path` with every symbolic link resolved, also when the last one
// dangles (its target is then created).
QString resolvedTarget(const QString& path);

// An error text naming the file, or none on success. On failure the target is as it was.
std::optional<QString> write(const QString& path, const QByteArray& bytes, const Options& options = {});

// The system's description of an errno value, as a sentence ("Permission denied" → "Permission denied.").
QString describe(int error);

} // namespace AtomicFile
