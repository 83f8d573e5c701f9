#pragma once

#include <QByteArrayView>
#include <cstring>

// Searches in a transcript's raw bytes. glibc's memmem and memrchr run several times faster than
// QByteArrayView's indexOf and lastIndexOf on the short patterns the readers look for, and those searches
// would otherwise cost a refresh more than the rest of its own work.
namespace ByteSearch {

// Where `needle`, which is not empty, first occurs in `haystack` at or after `from`; -1 when it does not.
inline qsizetype indexOf(QByteArrayView haystack, QByteArrayView needle, qsizetype from = 0)
{
    if (from < 0 || from >= haystack.size())
        return -1; // this also keeps an empty view's data, which may be null, from memmem
    const void* found = ::memmem(
        haystack.data() + from, size_t(haystack.size() - from), needle.data(), size_t(needle.size()));
    return found ? static_cast<const char*>(found) - haystack.data() : -1;
}

inline bool contains(QByteArrayView haystack, QByteArrayView needle)
{
    return indexOf(haystack, needle) >= 0;
}

// Where `byte` last occurs in `haystack`; -1 when it does not.
inline qsizetype lastIndexOf(QByteArrayView haystack, char byte)
{
    if (haystack.isEmpty())
        return -1; // the view's data may be null, which memrchr must not get
    const void* found = ::memrchr(haystack.data(), byte, size_t(haystack.size()));
    return found ? static_cast<const char*>(found) - haystack.data() : -1;
}

} // namespace ByteSearch
