#pragma once

#include "report/TranscriptFile.h"

#include <QString>
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

// The week report's cached transcripts, in the order of their paths. A sorted array rather than a tree: a
// report walks it once beside the listing and builds the next one in the same order, so entries sit side by
// side and are never looked up one by one on the way.
class TranscriptFiles
{
public:
    using Entry = std::pair<QString, TranscriptFile>;

    TranscriptFiles() = default;
    // `entries` must be sorted by path without repeats.
    explicit TranscriptFiles(std::vector<Entry> entries)
        : m_entries(std::move(entries))
    {
    }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }
    auto begin() { return m_entries.begin(); }
    auto end() { return m_entries.end(); }

    bool contains(const QString& path) const { return find(path) != m_entries.end(); }
    // The entry of `path`; throws std::out_of_range when there is none.
    const TranscriptFile& at(const QString& path) const
    {
        const auto found = find(path);
        if (found == m_entries.end())
            throw std::out_of_range("no transcript entry for this path");
        return found->second;
    }

private:
    std::vector<Entry>::const_iterator find(const QString& path) const
    {
        const auto found = std::lower_bound(m_entries.begin(), m_entries.end(), path,
            [](const Entry& entry, const QString& key) { return entry.first < key; });
        return found != m_entries.end() && found->first == path ? found : m_entries.end();
    }

    std::vector<Entry> m_entries;
};
