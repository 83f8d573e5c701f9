#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// Replaces a file whole with content only its owner may read (mode 0600): the bytes go into a temporary file
// created 0600 in the same folder, are flushed to disk and renamed over the file, so that the file holds
// either its old content or the new one whatever happens, and is never readable by others. A symbolic link
// is followed: its target is replaced and the link stays. The folder is made (0700) when it is missing.
namespace PrivateFile {

// The steps of a replacement, for tests that end the process at each one.
enum class Step { temporaryCreated, written, flushed, renamed };

bool replace(const QString& path, const QByteArray& bytes, const std::function<void(Step)>& onStep = {});

// The same without waiting for the disk: a crash may lose the file but never leaves it half-written. For
// scratch files in a folder that does not outlive a restart anyway.
bool replaceUnflushed(const QString& path, const QByteArray& bytes);

} // namespace PrivateFile
