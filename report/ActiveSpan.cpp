#include "report/ActiveSpan.h"

#include <algorithm>

std::vector<ActiveSpan> ActiveSpan::merged(std::vector<ActiveSpan> spans)
{
    std::stable_sort(spans.begin(), spans.end(),
        [](const ActiveSpan& a, const ActiveSpan& b) { return a.start < b.start; });
    std::vector<ActiveSpan> result;
    result.reserve(spans.size());
    for (const ActiveSpan& span : spans) {
        if (!result.empty() && span.start - result.back().end <= joinGap)
            result.back().end = std::max(result.back().end, span.end);
        else
            result.push_back(span);
    }
    return result;
}
