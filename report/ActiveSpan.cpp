/*
 * Reduces activity spans to a sorted list without overlaps or short gaps. Both ways in first bring
 * the spans into order of start, one by sorting and the other by merging sorted lists, and then
 * share a single folding pass.
 */
#include "report/ActiveSpan.h"

#include <algorithm>
#include <iterator>

namespace {

bool startsEarlier(const ActiveSpan& a, const ActiveSpan& b)
{
    return a.start < b.start;
}

// Folds spans sorted by start.
std::vector<ActiveSpan> folded(const std::vector<ActiveSpan>& spans)
{
    std::vector<ActiveSpan> result;
    result.reserve(spans.size());
    for (const ActiveSpan& span : spans) {
        // An overlap gives a negative gap and joins too. After a span ending at 100, a start at
        // 400 joins and one at 401 opens a new span. The larger end is kept because a span may lie
        // inside the previous one: 0–1000 followed by 100–200 stays 0–1000.
        if (!result.empty() && span.start - result.back().end <= ActiveSpan::joinGap)
            result.back().end = std::max(result.back().end, span.end);
        else
            result.push_back(span);
    }
    return result;
}

} // namespace

std::vector<ActiveSpan> ActiveSpan::merged(std::vector<ActiveSpan> spans)
{
    std::stable_sort(spans.begin(), spans.end(), startsEarlier);
    return folded(spans);
}

std::vector<ActiveSpan> ActiveSpan::merged(std::vector<std::vector<ActiveSpan>> sortedLists)
{
    if (sortedLists.empty())
        return {};
    // Pairwise, so that every span is moved about log2(lists) times.
    while (sortedLists.size() > 1) {
        // Each round halves the number of lists, rounding up: five become three, then two, then
        // one.
        std::vector<std::vector<ActiveSpan>> next;
        next.reserve((sortedLists.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < sortedLists.size(); i += 2) {
            const std::vector<ActiveSpan>& a = sortedLists[i];
            const std::vector<ActiveSpan>& b = sortedLists[i + 1];
            std::vector<ActiveSpan> both;
            both.reserve(a.size() + b.size());
            std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both), startsEarlier);
            next.push_back(std::move(both));
        }
        // With an odd count the last list has no partner and moves on to the next round as it is.
        if (sortedLists.size() % 2)
            next.push_back(std::move(sortedLists.back()));
        sortedLists = std::move(next);
    }
    return folded(sortedLists.front());
}
