/*
 * Reads one JSON line in a single forward pass that checks the grammar of the whole line but keeps
 * only a few fields. JsonLine::read clears the scratch memory and runs a Reader, whose cursor
 * moves through nested calls of members, with a callback picking the keys of interest and skip
 * checking the rest. Each string goes through stringEnd, which finds the closing quote 64 bytes at
 * a time and notes whether the text holds escapes. JsonLine::decode resolves escapes only where a
 * string is compared or kept decoded. Results are views into the line or the scratch strings, so
 * both must outlive the fields.
 */
#include "report/JsonLine.h"

#include <simdjson.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

using namespace std::string_view_literals;

namespace {

using Raw = JsonLine::Raw;
using Fields = JsonLine::Fields;
using Content = JsonLine::Content;

// These four are the only blanks JSON allows between tokens; a form feed or a non-breaking space
// makes the line malformed.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What 64 bytes hold, one bit per byte.
struct Masks
{
    // Every quote in the block, escaped ones included; stringEndWith takes the escaped ones out.
    std::uint64_t quote = 0;
    std::uint64_t backslash = 0;
    // Bytes below 0x20, which JSON forbids inside a string unless they are escaped.
    std::uint64_t control = 0;
    // Bytes that cannot follow a backslash: none of " \ / b f n r t u.
    std::uint64_t noEscape = 0;
    std::uint64_t u = 0;
};

// Going through 32 unsigned bits matters: a movemask whose bit 31 is set is a negative int, and
// widening it directly would fill the upper 32 bits with ones that belong to the next half of the
// block.
std::uint64_t bits(int mask, int shift)
{
    return std::uint64_t(std::uint32_t(mask)) << shift;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline Masks masksAvx2(const char* at)
{
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i control = _mm256_set1_epi8(0x1f);
    const __m256i u = _mm256_set1_epi8('u');
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    // The escape letters by nibble: a letter is one when the classes of its low and high nibble share a
    // bit. Classes by high nibble: 2 -> 1, 5 -> 2, 6 -> 4, 7 -> 8.
    const __m256i byLow = _mm256_setr_epi8(0, 0, 1 | 4 | 8, 0, 8, 8, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1, //
        0, 0, 1 | 4 | 8, 0, 8, 8, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1);
    // For example 'n' is 0x6e: low nibble 14 gives 4 and high nibble 6 gives 4, so they share a
    // bit. '2' is 0x32: high nibble 3 gives 0, so it is no escape letter. High nibbles from 8 up
    // also give 0, which rules out non-ASCII bytes.
    const __m256i byHigh = _mm256_setr_epi8(0, 0, 1, 0, 0, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0, //
        0, 0, 1, 0, 0, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i zero = _mm256_setzero_si256();
    Masks masks;
    for (int shift = 0; shift < 64; shift += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + shift));
        const __m256i low = _mm256_and_si256(bytes, nibble);
        // The shift works on 16-bit units and drags in bits of the neighbouring byte, so the mask
        // is needed to leave only this byte's own high nibble.
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
        const __m256i classes
            = _mm256_and_si256(_mm256_shuffle_epi8(byLow, low), _mm256_shuffle_epi8(byHigh, high));
        masks.quote |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, quote)), shift);
        masks.backslash |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, backslash)), shift);
        // AVX2 has no unsigned byte comparison. The smaller of a byte and 0x1f equals the byte
        // exactly when it is at most 0x1f; a signed comparison would also catch bytes from 0x80
        // up, which are ordinary UTF-8 text.
        masks.control
            |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(bytes, control), bytes)), shift);
        masks.noEscape |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, zero)), shift);
        masks.u |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, u)), shift);
    }
    return masks;
}

__attribute__((target("avx512bw"))) inline Masks masksAvx512(const char* at)
{
    // As in masksAvx2, with the tables in every 16-byte lane.
    static constexpr std::array<char, 16> low{ 0, 0, 1 | 4 | 8, 0, 8, 8, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1 };
    static constexpr std::array<char, 16> high{ 0, 0, 1, 0, 0, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0 };
    // The aligned load below requires 64-byte alignment. The table repeats every 16 bytes because
    // the shuffle looks up each 16-byte lane separately.
    alignas(64) static constexpr std::array<char, 64> lowTable = [] {
        std::array<char, 64> table{};
        for (std::size_t i = 0; i < 64; ++i)
            table[i] = low[i % 16];
        return table;
    }();
    alignas(64) static constexpr std::array<char, 64> highTable = [] {
        std::array<char, 64> table{};
        for (std::size_t i = 0; i < 64; ++i)
            table[i] = high[i % 16];
        return table;
    }();
    const __m512i byLow = _mm512_load_si512(lowTable.data());
    const __m512i byHigh = _mm512_load_si512(highTable.data());
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const __m512i bytes = _mm512_loadu_si512(at);
    const __m512i classes = _mm512_and_si512(_mm512_shuffle_epi8(byLow, _mm512_and_si512(bytes, nibble)),
        _mm512_shuffle_epi8(byHigh, _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble)));
    Masks masks;
    masks.quote = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('"'));
    masks.backslash = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\\'));
    masks.control = _mm512_cmple_epu8_mask(bytes, _mm512_set1_epi8(0x1f));
    // Sets a bit where the byte is zero, that is, where the two nibble classes have nothing in
    // common.
    masks.noEscape = _mm512_testn_epi8_mask(classes, classes);
    masks.u = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('u'));
    return masks;
}

// Uses SSE2 alone, which every x86-64 processor has. It lacks the byte shuffle behind the nibble
// tables, so each escape letter is compared on its own.
inline Masks masksSse2(const char* at)
{
    const auto equal = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    Masks masks;
    for (int shift = 0; shift < 64; shift += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + shift));
        const __m128i quote = equal(bytes, '"');
        const __m128i backslash = equal(bytes, '\\');
        const __m128i u = equal(bytes, 'u');
        __m128i letters = _mm_or_si128(_mm_or_si128(quote, backslash), u);
        for (const char c : { '/', 'b', 'f', 'n', 'r', 't' })
            letters = _mm_or_si128(letters, equal(bytes, c));
        const __m128i control = _mm_set1_epi8(0x1f);
        masks.quote |= bits(_mm_movemask_epi8(quote), shift);
        masks.backslash |= bits(_mm_movemask_epi8(backslash), shift);
        masks.control |= bits(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes)), shift);
        // The complement of a 16-bit movemask also sets the upper 16 bits of the int; without the
        // 0xffff they would spill into the bits of the following 16 bytes.
        masks.noEscape |= bits(~_mm_movemask_epi8(letters) & 0xffff, shift);
        masks.u |= bits(_mm_movemask_epi8(u), shift);
    }
    return masks;
}

#else
Masks masksOf(const char* at)
{
    Masks masks;
    for (int i = 0; i < 64; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters below.
        const auto c = static_cast<unsigned char>(at[i]);
        const std::uint64_t bit = std::uint64_t(1) << i;
        masks.quote |= c == '"' ? bit : 0;
        masks.backslash |= c == '\\' ? bit : 0;
        masks.control |= c < 0x20 ? bit : 0;
        masks.noEscape |= std::string_view("\"\\/bfnrtu").find(char(c)) == std::string_view::npos ? bit : 0;
        masks.u |= c == 'u' ? bit : 0;
    }
    return masks;
}
#endif

// Which bytes of a block are escaped, that is, follow an odd run of backslashes. `carried` tells whether
// the first byte is escaped by the previous block and becomes the same for the next one.
std::uint64_t escapedOf(std::uint64_t backslash, bool& carried)
{
    constexpr std::uint64_t evenBits = 0x5555555555555555;
    if (!backslash && !carried)
        return 0;
    // An escaped backslash starts no escape of its own.
    backslash &= ~std::uint64_t(carried);
    // The bytes right after a backslash are the candidates. In a run of two at bits 0 and 1 the
    // candidates are bits 1 and 2, and the last line keeps only bit 1: the second backslash is
    // escaped, the byte after the run is not.
    const std::uint64_t followsBackslash = backslash << 1 | std::uint64_t(carried);
    // Runs of backslashes that start on an odd bit; adding a run to its start carries past its end.
    const std::uint64_t oddStarts = backslash & ~evenBits & ~followsBackslash;
    std::uint64_t evenStartEnds = 0;
    // The sum overflows only when a run starting on an odd bit reaches bit 63. Such a run has odd
    // length, so the next block's first byte is escaped. A lone backslash at bit 63 is the
    // simplest case.
    carried = __builtin_add_overflow(oddStarts, backslash, &evenStartEnds);
    // Past the end of a run, the byte is escaped when the run has odd length: where its end bit's parity
    // differs from its start's.
    const std::uint64_t invert = evenStartEnds << 1;
    return (evenBits ^ invert) & followsBackslash;
}

// The closing quote of a string whose text starts at `start`, or null when the string is malformed or does
// not end before `end`. 64 bytes at a time; the reads past `end` stay in the padding, and what they find
// there is ignored. `escaped` tells whether the text holds an escape.
template <Masks (*classify)(const char*)>
inline __attribute__((always_inline)) const char* stringEndWith(
    const char* start, const char* end, bool& escaped)
{
    bool carried = false;
    // A block starts before `end`, so a load reaches at most 63 bytes past it.
    for (const char* block = start; block < end; block += 64) {
        const Masks masks = classify(block);
        const std::uint64_t escapedBytes = escapedOf(masks.backslash, carried);
        const std::uint64_t quotes = masks.quote & ~escapedBytes;
        // Bytes before the closing quote, or all of the block; and those of the line.
        const std::uint64_t inside = quotes ? (quotes & -quotes) - 1 : ~std::uint64_t(0);
        // A full block is handled apart because shifting a 64-bit value by 64 is undefined. With
        // 10 bytes left the mask is 0x3ff, which keeps whatever lies in the padding from failing
        // the string.
        const std::size_t left = std::size_t(end - block);
        const std::uint64_t inLine = left >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << left) - 1;
        if (masks.control & inside & inLine)
            return nullptr;
        if (const std::uint64_t letters = escapedBytes & inside & inLine) {
            escaped = true;
            if (letters & masks.noEscape)
                return nullptr;
            // "u" takes four hex digits.
            for (std::uint64_t hex = letters & masks.u; hex; hex &= hex - 1) {
                const char* const letter = block + __builtin_ctzll(hex);
                // The letter and its four digits must all lie before `end`. The digits are read
                // through the pointer rather than the masks, so an escape that straddles two
                // blocks needs no special case. A closing quote among the digits fails as a
                // non-hex byte.
                if (end - letter < 5)
                    return nullptr;
                for (int i = 1; i < 5; ++i) {
                    if (hexValue(letter[i]) < 0)
                        return nullptr;
                }
            }
        }
        if (quotes) {
            const char* const quote = block + __builtin_ctzll(quotes);
            // The first unescaped quote may lie in the padding; then the string did not end within
            // the line.
            return quote < end ? quote : nullptr;
        }
    }
    return nullptr;
}

#if defined(__x86_64__)
// The target attribute allows AVX2 instructions in this function and in what is inlined into it,
// while the rest of the file needs no such compiler flag. It may run only on a processor that has
// them, hence the check where stringEnd is set.
__attribute__((target("avx2"))) const char* stringEndAvx2(const char* start, const char* end, bool& escaped)
{
    return stringEndWith<masksAvx2>(start, end, escaped);
}

__attribute__((target("avx512bw"))) const char* stringEndAvx512(
    const char* start, const char* end, bool& escaped)
{
    return stringEndWith<masksAvx512>(start, end, escaped);
}

const char* stringEndSse2(const char* start, const char* end, bool& escaped)
{
    return stringEndWith<masksSse2>(start, end, escaped);
}

// Picks the widest version the processor supports, once, when the program's globals are
// initialised; afterwards a call costs just one indirect jump.
const char* (*const stringEnd)(const char*, const char*, bool&) = __builtin_cpu_supports("avx512bw")
    ? stringEndAvx512
    : __builtin_cpu_supports("avx2") ? stringEndAvx2
                                     : stringEndSse2;
#else
const char* stringEnd(const char* start, const char* end, bool& escaped)
{
    return stringEndWith<masksOf>(start, end, escaped);
}
#endif

// The reading of one line: a cursor over its bytes, with the grammar as member functions. Every function
// that reads a value returns false when the line is malformed, and then the whole read fails.
class Reader
{
public:
    // Keeps pointers into the line and a reference to the scratch memory; it copies and owns
    // neither.
    Reader(const char* bytes, std::size_t length, JsonLine::Scratch& scratch)
        : m_at(bytes)
        , m_end(bytes + length)
        , m_scratch(scratch)
    {
    }

    bool line(Fields& fields);

private:
    void blanks()
    {
        while (m_at < m_end && isBlank(*m_at))
            ++m_at;
    }
    // Tests the end before it looks at the byte, so bytes in the padding are never taken for part
    // of the line.
    bool peek(char c) const { return m_at < m_end && *m_at == c; }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_at;
        return true;
    }

    bool string(Raw& raw);
    bool number(std::string_view& token);
    bool literal(std::string_view word);
    bool skip(int depth);
    bool skipContainer(int depth);

    // A string value: decoded into `out`, or nil when it is another kind of value (which is skipped) or
    // cannot be decoded.
    bool stringValue(std::optional<std::string_view>& out, int depth);
    // A key and its colon; the key decoded.
    bool key(std::string_view& out);

    // Walks an object's members, calling `member` with each key, positioned at its value; `member` must read
    // or skip the value.
    template <typename Member> bool members(Member&& member);

    bool message(Fields& fields, int depth);
    bool blocks(Fields& fields, int depth);
    bool origin(Fields& fields, int depth);

    const char* m_at;
    const char* const m_end;
    JsonLine::Scratch& m_scratch;
};

// On success the cursor stands just after the closing quote, and `raw` holds the text between the
// quotes with its escapes unresolved. On failure `raw` is unchanged.
bool Reader::string(Raw& raw)
{
    if (!take('"'))
        return false;
    bool escaped = false;
    const char* const quote = stringEnd(m_at, m_end, escaped);
    if (!quote)
        return false;
    raw = { std::string_view(m_at, std::size_t(quote - m_at)), escaped };
    m_at = quote + 1;
    return true;
}

// Follows JSON's number grammar: no leading plus or zeros, and at least one digit after a point or
// an exponent. It stops at the first byte that does not fit, without judging it: "01" yields the
// token "0", and the line then fails because the caller finds "1" where a comma or closer must be.
bool Reader::number(std::string_view& token)
{
    const char* const start = m_at;
    take('-');
    if (take('0')) {
    } else if (m_at < m_end && *m_at >= '1' && *m_at <= '9') {
        while (m_at < m_end && isDigit(*m_at))
            ++m_at;
    } else {
        return false;
    }
    if (take('.')) {
        if (!(m_at < m_end && isDigit(*m_at)))
            return false;
        while (m_at < m_end && isDigit(*m_at))
            ++m_at;
    }
    if (take('e') || take('E')) {
        if (!take('+'))
            take('-');
        if (!(m_at < m_end && isDigit(*m_at)))
            return false;
        while (m_at < m_end && isDigit(*m_at))
            ++m_at;
    }
    token = std::string_view(start, std::size_t(m_at - start));
    return true;
}

// Checks only the word itself; for "trueish" the caller fails at the "i".
bool Reader::literal(std::string_view word)
{
    if (std::size_t(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
        return false;
    m_at += word.size();
    return true;
}

// Any value, not decoded. `depth` counts the containers around it.
bool Reader::skip(int depth)
{
    if (m_at >= m_end)
        return false;
    switch (*m_at) {
    case '"': {
        Raw raw;
        return string(raw);
    }
    case '{':
    case '[':
        return skipContainer(depth);
    case 't':
        return literal("true"sv);
    case 'f':
        return literal("false"sv);
    case 'n':
        return literal("null"sv);
    // Anything else must be a number; number() rejects a stray byte such as a closing bracket,
    // which is how a trailing comma as in [1,] is caught.
    default: {
        std::string_view token;
        return number(token);
    }
    }
}

// An object or array and everything in it, with its own stack instead of recursion.
bool Reader::skipContainer(int depth)
{
    std::array<char, JsonLine::maxDepth> closers;
    int open = 0;
    const auto enter = [&]() {
        // Limits the nesting of the whole line, not just of this value, and so also keeps the
        // index into `closers` in range.
        if (depth + open >= JsonLine::maxDepth)
            return false;
        closers[std::size_t(open++)] = *m_at == '{' ? '}' : ']';
        ++m_at;
        return true;
    };
    if (!enter())
        return false;
    bool first = true;
    for (;;) {
        blanks();
        const char closer = closers[std::size_t(open - 1)];
        // A closer is accepted here only straight after the opening. For [1,{}] the "{" is pushed
        // with `first` true, "}" pops it here, and the loop below then takes "]" and returns.
        if (first && take(closer)) {
            --open;
        } else {
            if (closer == '}') {
                Raw name;
                if (!string(name))
                    return false;
                blanks();
                if (!take(':'))
                    return false;
                blanks();
            }
            if (peek('{') || peek('[')) {
                if (!enter())
                    return false;
                first = true;
                continue;
            }
            // Containers were dealt with above, so this call meets only strings, numbers and
            // literals and does not recurse.
            if (!skip(depth + open))
                return false;
        }
        // After a value (or a closed container): a comma, or the end of containers.
        for (;;) {
            // Tested before blanks are skipped, so the cursor is left right behind the outermost
            // closer, as after any other value.
            if (open == 0)
                return true;
            blanks();
            if (take(',')) {
                first = false;
                break;
            }
            if (!take(closers[std::size_t(open - 1)]))
                return false;
            --open;
        }
    }
}

bool Reader::stringValue(std::optional<std::string_view>& out, int depth)
{
    if (!peek('"')) {
        // Clears what an earlier member of the same name left, so for duplicate keys the last one
        // counts even when it is null or a number.
        out.reset();
        return skip(depth);
    }
    Raw raw;
    if (!string(raw))
        return false;
    // An escape that is well formed but decodes to nothing, such as half a surrogate pair, gives
    // nil here without failing the line.
    out = JsonLine::decode(raw, m_scratch);
    return true;
}

bool Reader::key(std::string_view& out)
{
    Raw raw;
    if (!string(raw))
        return false;
    // A key that does not decode matches none of those looked for.
    out = JsonLine::decode(raw, m_scratch).value_or(std::string_view());
    blanks();
    if (!take(':'))
        return false;
    blanks();
    return true;
}

template <typename Member> bool Reader::members(Member&& member)
{
    if (!take('{'))
        return false;
    blanks();
    if (take('}'))
        return true;
    for (;;) {
        std::string_view name;
        if (!key(name) || !member(name))
            return false;
        blanks();
        if (take('}'))
            return true;
        if (!take(','))
            return false;
        // No closing brace is looked for after a comma, so {"a":1,} fails when key() finds no
        // quote.
        blanks();
    }
}

// The integer value of a number, when it has one that fits: an integer as it is, a fraction truncated.
std::optional<qint64> integerOf(std::string_view token)
{
    // "12" gives 12, "1.9" gives 1 and "1e3" gives 1000. An integer too large for 64 bits falls
    // through to the double: 99999999999999999999 becomes 1e20 and ends up nil.
    if (token.find_first_of(".eE"sv) == std::string_view::npos) {
        qint64 n = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), n);
        if (error == std::errc() && end == token.data() + token.size())
            return n;
    }
    double d = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), d);
    // The limit lies a little below 2^63, about 9.22e18, so the conversion to qint64 is always
    // defined.
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(d)
        || std::fabs(d) >= 9.2e18)
        return std::nullopt;
    return qint64(d);
}

// `depth` counts the containers around the array, so its elements have one more around them and
// the members of a block two more. An empty array counts as Blocks. When a non-object turns up,
// content becomes Other but the flags and text from earlier blocks stay.
bool Reader::blocks(Fields& fields, int depth)
{
    // Only the blocks up to the first one that is no object are looked at; the rest is just checked.
    bool looking = true;
    bool firstText = true;
    if (!take('['))
        return false;
    blanks();
    if (!take(']')) {
        for (;;) {
            if (looking && !peek('{')) {
                fields.content = Content::Other;
                looking = false;
            }
            if (!looking) {
                if (!skip(depth + 1))
                    return false;
            } else {
                // Both are collected before either is judged, because "text" may come before
                // "type" in the object.
                std::optional<std::string_view> type;
                std::optional<Raw> text;
                const bool read = members([&](std::string_view name) {
                    if (name == "type"sv)
                        return stringValue(type, depth + 2);
                    if (name == "text"sv) {
                        text.reset();
                        if (!peek('"'))
                            return skip(depth + 2);
                        Raw raw;
                        if (!string(raw))
                            return false;
                        text = raw;
                        return true;
                    }
                    return skip(depth + 2);
                });
                if (!read)
                    return false;
                if (type) {
                    if (*type == "tool_result"sv) {
                        fields.hasToolResult = true;
                    } else if (*type == "image"sv) {
                        fields.hasImage = true;
                    } else if (*type == "text"sv) {
                        fields.hasText = true;
                        if (firstText && text)
                            fields.text = text;
                        // Only the first text block can supply the text: if it has no string,
                        // later text blocks are not used in its place.
                        firstText = false;
                    }
                }
            }
            blanks();
            if (take(']'))
                break;
            if (!take(','))
                return false;
            blanks();
        }
    }
    if (looking)
        fields.content = Content::Blocks;
    return true;
}

bool Reader::message(Fields& fields, int depth)
{
    return members([&](std::string_view name) {
        if (name == "content"sv) {
            // Everything derived from content starts afresh, so a repeated "content" key replaces
            // the earlier one instead of mixing with it.
            fields.content = Content::Other;
            fields.text.reset();
            fields.hasToolResult = fields.hasText = fields.hasImage = false;
            if (peek('"')) {
                Raw raw;
                if (!string(raw))
                    return false;
                // Kept undecoded, so a long text costs no copy unless a caller decodes it.
                fields.text = raw;
                fields.content = Content::Text;
                return true;
            }
            if (peek('['))
                return blocks(fields, depth + 1);
            return skip(depth + 1);
        }
        if (name == "id"sv)
            return stringValue(fields.messageId, depth + 1);
        if (name == "usage"sv) {
            fields.outputTokens.reset();
            if (!peek('{'))
                return skip(depth + 1);
            return members([&](std::string_view entry) {
                if (entry != "output_tokens"sv)
                    return skip(depth + 2);
                fields.outputTokens.reset();
                // Only a number counts; a quoted "12" is checked and skipped, and the count stays
                // nil.
                if (m_at < m_end && (*m_at == '-' || isDigit(*m_at))) {
                    std::string_view token;
                    if (!number(token))
                        return false;
                    fields.outputTokens = integerOf(token);
                    return true;
                }
                return skip(depth + 2);
            });
        }
        return skip(depth + 1);
    });
}

bool Reader::origin(Fields& fields, int depth)
{
    return members([&](std::string_view name) {
        if (name == "kind"sv)
            return stringValue(fields.originKind, depth + 1);
        return skip(depth + 1);
    });
}

bool Reader::line(Fields& fields)
{
    blanks();
    const bool read = members([&](std::string_view name) {
        if (name == "type"sv)
            return stringValue(fields.type, 1);
        if (name == "timestamp"sv)
            return stringValue(fields.timestamp, 1);
        if (name == "cwd"sv)
            return stringValue(fields.cwd, 1);
        if (name == "uuid"sv)
            return stringValue(fields.uuid, 1);
        if (name == "isMeta"sv || name == "isSidechain"sv || name == "isCompactSummary"sv) {
            bool& flag = name == "isMeta"sv ? fields.isMeta
                : name == "isSidechain"sv   ? fields.isSidechain
                                            : fields.isCompactSummary;
            // The first byte is enough to set the flag because skip() then checks the whole word:
            // "tru" fails the line, while false, null or a quoted "true" leave the flag false.
            flag = peek('t');
            return skip(1);
        }
        if (name == "message"sv) {
            // A second "message" replaces the first entirely, even when it is not an object;
            // without this, facts of two messages would mix.
            fields.messageId.reset();
            fields.outputTokens.reset();
            fields.text.reset();
            fields.content = Content::Missing;
            fields.hasToolResult = fields.hasText = fields.hasImage = false;
            return peek('{') ? message(fields, 1) : skip(1);
        }
        if (name == "origin"sv) {
            fields.originKind.reset();
            return peek('{') ? origin(fields, 1) : skip(1);
        }
        if (name == "customTitle"sv)
            return stringValue(fields.customTitle, 1);
        if (name == "aiTitle"sv)
            return stringValue(fields.aiTitle, 1);
        if (name == "lastPrompt"sv)
            return stringValue(fields.lastPrompt, 1);
        return skip(1);
    });
    if (!read)
        return false;
    blanks();
    // Anything but blanks after the object makes the line malformed.
    return m_at == m_end;
}

// Expects a code point up to 0x10ffff that is no surrogate; decode() sees to both. For example
// 0xe9 becomes the bytes 0xc3 0xa9.
void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xc0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.push_back(char(0xe0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(char(0x80 | (code & 0x3f)));
    } else {
        out.push_back(char(0xf0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3f)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(char(0x80 | (code & 0x3f)));
    }
}

// Four hex digits, already checked by the reader.
std::uint32_t hex4(const char* at)
{
    return std::uint32_t(
        hexValue(at[0]) << 12 | hexValue(at[1]) << 8 | hexValue(at[2]) << 4 | hexValue(at[3]));
}

} // namespace

bool JsonLine::read(
    const char* bytes, std::size_t length, std::size_t available, Fields& fields, Scratch& scratch)
{
    // Too little room behind the line would let the 64-byte loads run off the buffer. This refusal
    // comes before `fields` and `scratch` are touched.
    if (available < length + padding)
        return false;
    // Ends the life of the decoded strings of the previous read, so views from its fields must no
    // longer be in use.
    scratch.clear();
    fields = Fields();
    Reader reader(bytes, length, scratch);
    // The reader lets bytes from 0x80 up pass inside strings, so UTF-8 is checked separately, and
    // only for lines that parsed. When the result is false, `fields` may be partly filled and must
    // not be used.
    return reader.line(fields) && simdjson::validate_utf8(bytes, length);
}

// Without escapes the result is a view into the line itself; otherwise it points into a new
// scratch string and lasts until the scratch is cleared. That needs a scratch container that keeps
// its strings in place as it grows.
std::optional<std::string_view> JsonLine::decode(const Raw& raw, Scratch& scratch)
{
    if (!raw.escaped)
        return raw.bytes;
    std::string& out = scratch.emplace_back();
    out.reserve(raw.bytes.size());
    const char* at = raw.bytes.data();
    const char* const end = at + raw.bytes.size();
    while (at < end) {
        const char* slash = static_cast<const char*>(std::memchr(at, '\\', std::size_t(end - at)));
        if (!slash) {
            out.append(at, end);
            break;
        }
        out.append(at, slash);
        // The reader has checked every escape: a known letter, or "u" with four hex digits.
        const char letter = slash[1];
        // Steps over the letter too, so the second backslash of an escaped backslash is not taken
        // for the start of another escape.
        at = slash + 2;
        switch (letter) {
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'u': {
            std::uint32_t code = hex4(at);
            at += 4;
            if (code >= 0xd800 && code < 0xdc00) {
                // Half of a pair: the other half must follow at once.
                if (end - at < 6 || at[0] != '\\' || at[1] != 'u')
                    return std::nullopt;
                const std::uint32_t low = hex4(at + 2);
                if (low < 0xdc00 || low > 0xdfff)
                    return std::nullopt;
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                at += 6;
            } else if (code >= 0xdc00 && code <= 0xdfff) {
                // A second half with no first half before it is no character and has no valid
                // UTF-8 form, so the whole string counts as undecodable.
                return std::nullopt;
            }
            appendUtf8(out, code);
            break;
        }
        default: // '"', '\\' and '/' stand for themselves
            out.push_back(letter);
            break;
        }
    }
    return std::string_view(out);
}
