#pragma once

#include <QString>
#include <optional>

// The warning shown on a permission card for a risky command or a sensitive file.
struct DangerNote
{
    // Half-open range [start, end) of UTF-16 positions in the searched command text.
    struct Range
    {
        qsizetype start = 0;
        qsizetype end = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    QString reason; // already passed through L()
    std::optional<Range> match; // absent for a sensitive-file note

    friend bool operator==(const DangerNote&, const DangerNote&) = default;
};
