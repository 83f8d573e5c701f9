#include "report/LineSkeleton.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::string_view cutMark = "\\u0000";

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Whether a cut may start or end at `at` inside a string: the byte before it ends a character and an escape
// sequence. After a backslash an escape is still open, and after "u" or a hexadecimal digit a "\u" escape may
// be, or may be the first half of a pair. (A cut can then only end before the second half of a pair whose
// first half is missing in the line itself.) The end of a line that stops inside a string ends a character.
bool mayCutAt(const char* bytes, std::size_t length, std::size_t at)
{
    const char before = bytes[at - 1];
    return before != '\\' && before != 'u' && !isHex(before) && (at == length || !isContinuation(bytes[at]));
}

#if defined(__x86_64__)
#define CORVATH_AVX2 __attribute__((target("avx2,pclmul"))) inline

constexpr std::size_t block = 64;

// What one block of 64 bytes holds, bit i standing for byte i.
struct Masks
{
    std::uint64_t backslash = 0;
    std::uint64_t quote = 0;
    std::uint64_t control = 0; // below 0x20
};

// The masks of each block, and the UTF-8 of every byte checked as it goes (without a branch for ASCII, which
// mispredicts on text that mixes both in most blocks): three table lookups on the nibbles of each byte and
// the one before it classify every pair of bytes (ASCII, lead or continuation; overlong, surrogate or beyond
// U+10FFFF), and a byte two or three after a lead of three or four bytes must be a continuation.
class Avx2Scan
{
public:
    CORVATH_AVX2 Avx2Scan()
        : m_previous(_mm256_setzero_si256())
        , m_error(_mm256_setzero_si256())
    {
    }

    CORVATH_AVX2 Masks next(const char* bytes)
    {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
        const Masks lowMasks = masks(low);
        const Masks highMasks = masks(high);
        checkUtf8(low);
        checkUtf8(high);
        return { lowMasks.backslash | highMasks.backslash << 32, lowMasks.quote | highMasks.quote << 32,
            lowMasks.control | highMasks.control << 32 };
    }

    CORVATH_AVX2 static std::uint64_t prefixXor(std::uint64_t bits)
    {
        const __m128i product
            = _mm_clmulepi64_si128(_mm_set_epi64x(0, std::int64_t(bits)), _mm_set1_epi8(char(0xff)), 0);
        return std::uint64_t(_mm_cvtsi128_si64(product));
    }

    // Whether the line was UTF-8, given the bytes after its last whole block.
    CORVATH_AVX2 bool utf8Valid(const char* rest, std::size_t length)
    {
        alignas(32) char last[64] = {};
        std::memcpy(last, rest, length);
        // The zeros after the line's last bytes end a sequence left open, as its end would.
        next(last);
        return _mm256_testz_si256(m_error, m_error);
    }

private:
    CORVATH_AVX2 static std::uint64_t bitsOf(__m256i matches)
    {
        return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(matches)));
    }

    CORVATH_AVX2 static Masks masks(__m256i v)
    {
        return { bitsOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
            bitsOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))),
            bitsOf(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1f)), v)) };
    }

    // The bytes of `input` moved up by `n`, the last n bytes of the previous input coming first.
    template <int n> CORVATH_AVX2 __m256i before(__m256i input) const
    {
        return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(m_previous, input, 0x21), 16 - n);
    }

    CORVATH_AVX2 void checkUtf8(__m256i input)
    {
        // What a pair of bytes can be wrong with, one bit each.
        constexpr char tooShort = 1 << 0; // a lead or ASCII byte after a lead
        constexpr char tooLong = 1 << 1; // a continuation after ASCII
        constexpr char overlong3 = 1 << 2;
        constexpr char tooLarge = 1 << 3;
        constexpr char surrogate = 1 << 4;
        constexpr char overlong2 = 1 << 5;
        constexpr char tooLarge1000 = 1 << 6;
        constexpr char overlong4 = 1 << 6;
        constexpr char twoContinuations = char(1 << 7);
        constexpr char carry = tooShort | tooLong | twoContinuations;

        const __m256i nibble = _mm256_set1_epi8(0x0f);
        const __m256i previous1 = before<1>(input);
        const __m256i firstHigh = _mm256_shuffle_epi8(
            _mm256_setr_epi8(tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
                twoContinuations, twoContinuations, twoContinuations, twoContinuations, tooShort | overlong2,
                tooShort, tooShort | overlong3 | surrogate, tooShort | tooLarge | tooLarge1000 | overlong4,
                tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, twoContinuations,
                twoContinuations, twoContinuations, twoContinuations, tooShort | overlong2, tooShort,
                tooShort | overlong3 | surrogate, tooShort | tooLarge | tooLarge1000 | overlong4),
            _mm256_and_si256(_mm256_srli_epi16(previous1, 4), nibble));
        constexpr char large = carry | tooLarge | tooLarge1000;
        const __m256i firstLow = _mm256_shuffle_epi8(
            _mm256_setr_epi8(carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry,
                carry | tooLarge, large, large, large, large, large, large, large, large, large | surrogate,
                large, large, carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry,
                carry | tooLarge, large, large, large, large, large, large, large, large, large | surrogate,
                large, large),
            _mm256_and_si256(previous1, nibble));
        constexpr char cont1000
            = tooLong | overlong2 | twoContinuations | overlong3 | tooLarge1000 | overlong4;
        constexpr char cont1001 = tooLong | overlong2 | twoContinuations | overlong3 | tooLarge;
        constexpr char cont101 = tooLong | overlong2 | twoContinuations | surrogate | tooLarge;
        const __m256i secondHigh = _mm256_shuffle_epi8(
            _mm256_setr_epi8(tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
                cont1000, cont1001, cont101, cont101, tooShort, tooShort, tooShort, tooShort, tooShort,
                tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, cont1000, cont1001,
                cont101, cont101, tooShort, tooShort, tooShort, tooShort),
            _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
        const __m256i special = _mm256_and_si256(_mm256_and_si256(firstHigh, firstLow), secondHigh);
        // The third and fourth bytes of long sequences must be continuations: a pair of continuations is an
        // error only where no such lead comes two or three bytes before.
        const __m256i third = _mm256_subs_epu8(before<2>(input), _mm256_set1_epi8(char(0xe0 - 0x80)));
        const __m256i fourth = _mm256_subs_epu8(before<3>(input), _mm256_set1_epi8(char(0xf0 - 0x80)));
        const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
        m_error = _mm256_or_si256(m_error, _mm256_xor_si256(must, special));
        m_previous = input;
    }

    __m256i m_previous;
    __m256i m_error;
};

// The bytes that a backslash escapes, given the backslashes of a block; `escapedNext` carries whether the
// first byte of the next block is escaped. In a run of backslashes every second one escapes the byte after
// it, so the byte after a run is escaped when the run is odd in length.
std::uint64_t escapedBytes(std::uint64_t backslash, std::uint64_t& escapedNext)
{
    constexpr std::uint64_t evenBits = 0x5555555555555555;
    backslash &= ~escapedNext; // an escaped backslash escapes nothing
    const std::uint64_t followsEscape = backslash << 1 | escapedNext;
    // Adding a run's first bit to the run carries into the byte after it. For runs that start on an odd
    // bit the sum marks that byte, and where it lands tells the run's parity against the even bits; runs
    // that start on an even bit are left unmarked, which the same parity test reads the other way round.
    const std::uint64_t oddStarts = backslash & ~evenBits & ~followsEscape;
    std::uint64_t sequencesOnEven = 0;
    escapedNext = __builtin_add_overflow(oddStarts, backslash, &sequencesOnEven) ? 1 : 0;
    const std::uint64_t invert = sequencesOnEven << 1;
    return (evenBits ^ invert) & followsEscape;
}

// The string bodies of a line worth cutting; false when the line cannot be JSON: a control character inside
// a string, or bytes that are not UTF-8.
__attribute__((target("avx2,pclmul"), flatten)) bool findBodies(
    const char* bytes, std::size_t length, std::vector<LineSkeleton::Body>& bodies)
{
    Avx2Scan scan;
    std::uint64_t escapedNext = 0;
    std::uint64_t inString = 0; // all ones when the next block starts inside a string
    LineSkeleton::Body run{ SIZE_MAX, 0 };
    const auto endRun = [&] {
        if (run.start != SIZE_MAX && run.end - run.start >= LineSkeleton::shortestCut)
            bodies.push_back(run);
        run.start = SIZE_MAX;
    };
    // Only whole blocks can be string bodies; a last partial block is never cut.
    const std::size_t whole = length / block * block;
    for (std::size_t at = 0; at < whole; at += block) {
        const Masks masks = scan.next(bytes + at);
        const std::uint64_t quotes = masks.quote & ~escapedBytes(masks.backslash, escapedNext);
        const std::uint64_t inside
            = (__builtin_expect(quotes != 0, 0) ? Avx2Scan::prefixXor(quotes) : 0) ^ inString;
        inString = std::uint64_t(std::int64_t(inside) >> 63);
        if (inside == ~std::uint64_t(0) && quotes == 0) {
            if (masks.control)
                return false;
            if (run.start == SIZE_MAX)
                run = { at, at };
            run.end = at + block;
        } else {
            endRun();
        }
    }
    endRun();
    return scan.utf8Valid(bytes + whole, length - whole);
}

#undef CORVATH_AVX2
#endif

} // namespace

bool LineSkeleton::available()
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    return avx2;
#else
    return false;
#endif
}

LineSkeleton::Kind LineSkeleton::make(const char* bytes, std::size_t length, std::size_t padding)
{
    m_bodies.clear();
#if defined(__x86_64__)
    if (!available())
        return Kind::Whole;
    if (!findBodies(bytes, length, m_bodies))
        return Kind::Invalid;
#else
    (void)bytes;
    (void)length;
    (void)padding;
    return Kind::Whole;
#endif

    // Each body shrinks to where a cut may start and end; one left too short is not worth a cut.
    std::size_t cutBytes = 0;
    std::erase_if(m_bodies, [&](Body& body) {
        while (body.start < body.end && !mayCutAt(bytes, length, body.start))
            ++body.start;
        while (body.end > body.start && !mayCutAt(bytes, length, body.end))
            --body.end;
        if (body.end - body.start < shortestCut / 2)
            return true;
        cutBytes += body.end - body.start;
        return false;
    });
    if (m_bodies.empty())
        return Kind::Whole;

    m_length = length - cutBytes + m_bodies.size() * cutMark.size();
    if (m_text.size() < m_length + padding)
        m_text.resize(m_length + padding);
    char* out = m_text.data();
    std::size_t from = 0;
    for (const Body& body : m_bodies) {
        std::memcpy(out, bytes + from, body.start - from);
        out += body.start - from;
        std::memcpy(out, cutMark.data(), cutMark.size());
        out += cutMark.size();
        from = body.end;
    }
    std::memcpy(out, bytes + from, length - from);
    std::memset(m_text.data() + m_length, 0, padding);
    return Kind::Cut;
}

void LineSkeleton::shrink(std::size_t kept)
{
    if (m_text.capacity() > kept) {
        m_text.clear();
        m_text.shrink_to_fit();
    }
    if (m_bodies.capacity() * sizeof(Body) > kept / 16) {
        m_bodies.clear();
        m_bodies.shrink_to_fit();
    }
}
