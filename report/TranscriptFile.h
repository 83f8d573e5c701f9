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

    static constexpr qint64 bucketWidth = 900;
    static constexpr std::size_t countedLimit = 16;

    bool operator==(const TranscriptFile&) const = default;
};
