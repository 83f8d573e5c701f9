#pragma once

#include <QString>
#include <sys/stat.h>

// A file opened for reading only because it is a regular file. Paths that come from other programs (hook
// input, transcripts) could name a pipe or a device, whose open or read may block for good or never end, and
// opening some devices has effects of its own: the path is checked before the open, the open is non-blocking,
// never makes the file our controlling terminal, is closed on exec, and what was opened is checked again with
// fstat (the path may have been swapped meanwhile). The descriptor closes with the object.
class RegularFile
{
public:
    // Not open when `path` cannot be opened or is not a regular file once open.
    explicit RegularFile(const QString& path);
    ~RegularFile();

    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // The attributes of the opened file; valid while open.
    const struct stat& info() const { return m_info; }

    // Reads `length` bytes from `offset` on into `into`, fewer only where the file ends; an interrupted read
    // is retried. The count read, or -1 when reading failed.
    qint64 readAt(char* into, qint64 length, qint64 offset) const;

private:
    int m_fd = -1;
    struct stat m_info = {};
};
