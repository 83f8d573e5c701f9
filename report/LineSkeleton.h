#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A long transcript line with the middles of its long strings cut out, for the JSON parser to read instead of
// the line. Most of a transcript's bytes are tool output held in a few long strings, which the report never
// looks into; validating them is all the parser would do with them, and one pass that follows the strings
// does it for a fraction of the parser's cost.
//
// The skeleton parses as the line does: every cut lies inside one string, starts and ends where a character
// and an escape sequence start, and is replaced by the escape "\u0000", so a value that was cut reads as its
// head, a NUL and its tail. The scan checks the line as the parser would have: the whole line must be UTF-8,
// and the bytes cut out must hold no control character.
class LineSkeleton
{
public:
    // Strings are cut only where they hold at least this many bytes in a row, so that a cut saves more than
    // it costs.
    static constexpr std::size_t shortestCut = 1024;

    enum class Kind {
        Whole, // nothing worth cutting: parse the line as it is
        Cut, // parse text() instead of the line
        Invalid, // a string holds a control character or bytes that are not UTF-8: the line is not JSON
    };

    // Whether this processor has the vector instructions of the scan (AVX2); without them make() always
    // answers Whole, which costs nothing.
    static bool available();

    // Scans one line (newline excluded). After Cut, text() holds the skeleton followed by `padding` NUL
    // bytes, until the next call.
    Kind make(const char* bytes, std::size_t length, std::size_t padding);
    std::string_view text() const { return { m_text.data(), m_length }; }

    // A stretch of whole blocks [start, end) inside one string, and then the part of it that is cut.
    struct Body
    {
        std::size_t start = 0;
        std::size_t end = 0;
    };

    // Gives back the memory of a skeleton longer than `kept` bytes (and of the bodies of such a line).
    void shrink(std::size_t kept);

private:
    std::string m_text;
    std::vector<Body> m_bodies;
    std::size_t m_length = 0;
};
