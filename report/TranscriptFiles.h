#pragma once

#include "report/TranscriptFile.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The week report's cached transcripts, in the order of their paths, kept per project folder: a report
// brings each folder's entries up to date beside the folder's listing, on the thread that listed it, so
// entries sit side by side and are never looked up one by one on the way.
class TranscriptFiles
{
public:
    using Entry = std::pair<QString, TranscriptFile>;

    // One project folder's entries, in the order of their paths.
    struct Folder
    {
        std::string name; // as the folder listing gives it
        std::vector<Entry> entries;
    };

    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        Iterator() = default;
        Iterator(const std::vector<Folder>* folders, std::size_t folder)
            : m_folders(folders)
            , m_folder(folder)
        {
        }

        reference operator*() const { return (*m_folders)[m_folder].entries[m_entry]; }
        pointer operator->() const { return &**this; }
        Iterator& operator++()
        {
            if (++m_entry == (*m_folders)[m_folder].entries.size()) {
                ++m_folder;
                m_entry = 0;
            }
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const
        {
            return m_folder == other.m_folder && m_entry == other.m_entry;
        }

    private:
        const std::vector<Folder>* m_folders = nullptr;
        std::size_t m_folder = 0;
        std::size_t m_entry = 0;
    };

    TranscriptFiles() = default;
    // `folders` must hold all paths in order, folder after folder, without repeats. Empty ones are dropped.
    explicit TranscriptFiles(std::vector<Folder> folders)
    {
        for (Folder& folder : folders) {
            if (folder.entries.empty())
                continue;
            m_size += folder.entries.size();
            m_folders.push_back(std::move(folder));
        }
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    Iterator begin() const { return Iterator(&m_folders, 0); }
    Iterator end() const { return Iterator(&m_folders, m_folders.size()); }

    bool contains(const QString& path) const { return find(path) != nullptr; }
    // The entry of `path`; throws std::out_of_range when there is none.
    const TranscriptFile& at(const QString& path) const
    {
        const TranscriptFile* found = find(path);
        if (!found)
            throw std::out_of_range("no transcript entry for this path");
        return *found;
    }

    // Hands the folders over, leaving no entries: a report takes them to make the next ones from.
    std::vector<Folder> take()
    {
        m_size = 0;
        return std::exchange(m_folders, {});
    }

private:
    const TranscriptFile* find(const QString& path) const
    {
        // The last folder whose first path is not after `path`.
        auto folder = std::upper_bound(m_folders.begin(), m_folders.end(), path,
            [](const QString& key, const Folder& folder) { return key < folder.entries.front().first; });
        if (folder == m_folders.begin())
            return nullptr;
        const std::vector<Entry>& entries = std::prev(folder)->entries;
        const auto found = std::lower_bound(entries.begin(), entries.end(), path,
            [](const Entry& entry, const QString& key) { return entry.first < key; });
        return found != entries.end() && found->first == path ? &found->second : nullptr;
    }

    std::vector<Folder> m_folders;
    std::size_t m_size = 0;
};
