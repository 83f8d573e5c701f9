#include "store/TitleMarkers.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace TitleMarkers {
namespace {

// Where each marker's dash is, and how far past the dash its closing quote is.
constexpr qsizetype customDash = 7; // "custom-title"
constexpr qsizetype aiDash = 3; // "ai-title"
constexpr qsizetype lastDash = 5; // "last-prompt"
constexpr qsizetype titleQuote = 6; // -title"
constexpr qsizetype promptQuote = 7; // -prompt"

bool holds(const char* at, const char* text, size_t length)
{
    return std::memcmp(at, text, length) == 0;
}

// The marker whose dash is at `dash`, if one is there and lies within [from, end).
Found markerAt(const char* bytes, qsizetype from, qsizetype end, qsizetype dash)
{
    const char* p = bytes + dash;
    if (dash + titleQuote < end && holds(p, "-title\"", 7)) {
        if (dash - customDash >= from && holds(p - customDash, "\"custom", 7))
            return { dash - customDash, CustomTitle };
        if (dash - aiDash >= from && holds(p - aiDash, "\"ai", 3))
            return { dash - aiDash, AiTitle };
    } else if (dash + promptQuote < end && dash - lastDash >= from && holds(p, "-prompt\"", 8)
        && holds(p - lastDash, "\"last", 5)) {
        return { dash - lastDash, LastPrompt };
    }
    return {};
}

#if defined(__x86_64__)
// The first marker among the dashes whose bits are set in `candidates`, bit 0 standing for `dash`.
Found firstMarked(const char* bytes, qsizetype from, qsizetype end, qsizetype dash, quint64 candidates)
{
    for (; candidates; candidates &= candidates - 1) {
        if (const Found found = markerAt(bytes, from, end, dash + __builtin_ctzll(candidates)); found.at >= 0)
            return found;
    }
    return {};
}

// The vector passes test the dashes from `dash` on a block at a time, as long as a block's quote bytes lie
// within the bytes, and leave `dash` where they stopped; each returns the first marker found, if any.

__attribute__((target("avx512bw"))) Found widestBlocks(
    const char* bytes, qsizetype from, qsizetype end, qsizetype& dash)
{
    const __m512i dashes = _mm512_set1_epi8('-');
    const __m512i quotes = _mm512_set1_epi8('"');
    for (; dash + promptQuote + 64 <= end; dash += 64) {
        const char* p = bytes + dash;
        const __mmask64 candidates = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), dashes)
            & (_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + titleQuote), quotes)
                | _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + promptQuote), quotes));
        if (const Found found = firstMarked(bytes, from, end, dash, candidates); found.at >= 0)
            return found;
    }
    return {};
}

__attribute__((target("avx2"))) __m256i load(const char* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) Found wideBlocks(
    const char* bytes, qsizetype from, qsizetype end, qsizetype& dash)
{
    const __m256i dashes = _mm256_set1_epi8('-');
    const __m256i quotes = _mm256_set1_epi8('"');
    for (; dash + promptQuote + 32 <= end; dash += 32) {
        const char* p = bytes + dash;
        const __m256i quoted = _mm256_or_si256(_mm256_cmpeq_epi8(load(p + titleQuote), quotes),
            _mm256_cmpeq_epi8(load(p + promptQuote), quotes));
        const auto candidates
            = unsigned(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(load(p), dashes), quoted)));
        if (const Found found = firstMarked(bytes, from, end, dash, candidates); found.at >= 0)
            return found;
    }
    return {};
}
#endif

} // namespace

Found next(QByteArrayView view, qsizetype from)
{
    const char* bytes = view.data();
    const qsizetype end = view.size();
    from = std::max<qsizetype>(from, 0);
    qsizetype dash = from + aiDash; // no marker's dash is nearer its start
#if defined(__x86_64__)
    // Processors without either take the byte-wise loop for all of it.
    static const bool widest = __builtin_cpu_supports("avx512bw");
    static const bool wide = __builtin_cpu_supports("avx2");
    if (widest) {
        if (const Found found = widestBlocks(bytes, from, end, dash); found.at >= 0)
            return found;
    }
    if (widest || wide) {
        if (const Found found = wideBlocks(bytes, from, end, dash); found.at >= 0)
            return found;
    }
#endif
    // The last bytes, under a block, dash by dash; glibc's memchr skips the stretches without one.
    while (dash + titleQuote < end) {
        const void* next = std::memchr(bytes + dash, '-', size_t(end - titleQuote - dash));
        if (!next)
            break;
        dash = static_cast<const char*>(next) - bytes;
        if (const Found found = markerAt(bytes, from, end, dash); found.at >= 0)
            return found;
        ++dash;
    }
    return {};
}

} // namespace TitleMarkers
