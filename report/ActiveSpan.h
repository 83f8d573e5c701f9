#pragma once

#include <vector>

// A stretch of activity in seconds since 1970; start equal to end is a single moment.
struct ActiveSpan
{
    double start = 0;
    double end = 0;

    bool operator==(const ActiveSpan&) const = default;

    // Moments or spans at most this far after a span's end extend that span.
    static constexpr double joinGap = 300;

    // Sorted by start (stable), with every span that starts at most `joinGap` after the previous one's end
    // folded into it.
    static std::vector<ActiveSpan> merged(std::vector<ActiveSpan> spans);
    // The same over several lists that are each sorted by start already, as merged lists are: the result
    // equals merged() of all their spans, since folding does not depend on the order of equal starts.
    static std::vector<ActiveSpan> merged(std::vector<std::vector<ActiveSpan>> sortedLists);
};
