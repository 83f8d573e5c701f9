#pragma once

#include "report/ActiveSpan.h"

#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the week report keeps of one transcript between reads. Spans and token buckets are folded as lines
// arrive, so an entry stays small however long the chat runs.
struct TranscriptFile
{
    // Bytes already consumed: always just after a newline, or 0.
    quint64 offset = 0;
    // The chat's project, from the first timed line that names a working directory.
    std::optional<QString> root;
    // Kept merged: sorted, each more than ActiveSpan::joinGap after the previous one's end.
    std::vector<ActiveSpan> spans;
    // Times of the prompts the person typed, in file order.
    std::vector<double> messages;
    // Output tokens per bucket; the key is the whole second divided by bucketWidth.
    std::map<qint64, qint64> tokens;
    // Ids of the latest assistant messages already counted, oldest first.
    std::vector<std::string> counted;
    std::optional<QString> custom;
    std::optional<QString> generated;
    std::optional<QString> firstPrompt;

    // Which file the entry was read from, so that another file put under the same name starts over.
    quint64 device = 0;
    quint64 inode = 0;
    // The file's status change time (ns since 1970) when it was last read: a change with the size unchanged
    // may be a rewrite in place, which the tail below tells.
    qint64 changed = 0;
    // The last bytes consumed (up to tailSize, ending with the newline just before offset). Reading on needs
    // them to still be there; otherwise the file was rewritten and the entry starts over.
    std::string tail;

    static constexpr std::size_t tailSize = 64;
    static constexpr qint64 bucketWidth = 900;
    static constexpr std::size_t countedLimit = 16;

    bool operator==(const TranscriptFile&) const = default;
};
