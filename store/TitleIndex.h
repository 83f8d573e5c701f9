#pragma once

#include "store/TailReader.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

// The titles Claude Code writes into its transcripts, read once and incrementally: each call reads only the
// lines appended since the last complete line it saw. Callable from any thread; a call blocks on the index's
// lock and on the file, so it runs in detached work.
class TitleIndex
{
public:
    // The one index of the run, made on first use.
    static TitleIndex& shared();

    // The chat's title as of the transcript's current end: the title the user gave it, else the one Claude
    // Code generated, else its first prompt; none when the file cannot be opened or holds no title line.
    std::optional<QString> title(const QString& transcript);
    // The title a host shows for the chat: the transcript's, else `fallback` (its stored one).
    QString titleOr(const std::optional<QString>& transcript, const QString& fallback);
    // The same, taking what was appended from `tail` when it holds every line the index has not seen, so a
    // caller that reads the tail anyway spares the index a read of its own; else the file is read.
    std::optional<QString> title(const QString& transcript, const TailReader::Tail& tail);

    // Bytes read per step, few enough that they are still in the processor's cache when they are scanned; a
    // longer line is assembled across steps.
    static constexpr qint64 chunk = 256 * 1024;

private:
    struct Entry
    {
        quint64 offset = 0; // always just after a line feed, or 0
        std::optional<QString> custom;
        std::optional<QString> generated;
        std::optional<QString> firstPrompt;

        std::optional<QString> title() const;
    };

    // Reads the file from the entry's offset on; called with the lock held.
    std::optional<QString> readTitle(const QString& transcript);
    // Scans whole lines in one pass, each line that holds a marker parsed once.
    static void scan(QByteArrayView lines, Entry& entry);

    std::mutex m_lock;
    QHash<QString, Entry> m_entries;
    QByteArray m_buffer; // what the reads read into, kept from one to the next
};
