#pragma once

#include "report/ActiveSpan.h"
#include "report/LineSkeleton.h"
#include "report/TranscriptFile.h"

#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// The rules by which one transcript line feeds the week report: which lines are worth parsing, how a
// timestamp is read, when a user line is a prompt the person typed, and what a line adds to its transcript's
// entry.
class ActivityLine
{
public:
    // Lines shorter than this are not looked at.
    static constexpr std::size_t shortest = 3;
    // Title lines are only searched for in lines shorter than this, and only in their first titleHead bytes.
    static constexpr std::size_t titleLineLimit = 16384;
    static constexpr std::size_t titleHead = 40;
    // Lines at least this long are parsed from their skeleton when it cuts anything (see LineSkeleton).
    static constexpr std::size_t skeletonFrom = 2 * LineSkeleton::shortestCut;
    // Bytes after a line that the JSON parser may read (but never uses); the caller's buffer must hold them.
    static const std::size_t padding;

    // The byte pre-filter: only lines that pass it are parsed. It matches Claude Code's compact JSON only.
    // `bytes` is one line, without its newline.
    static bool wanted(const char* bytes, std::size_t length);

    // How far the search for the end of a line being read has come: bytes of the line searched, and whether
    // they hold a user or an assistant line's pattern.
    struct Search
    {
        std::size_t searched = 0;
        bool timed = false;
    };
    // Searches the line that starts at `bytes`, `available` bytes of it read so far, for its end, and on the
    // way for what the pre-filter needs, so that both read its bytes once. Gives the line's length, or
    // nothing when no newline has come yet (`search` then goes on from where it stopped).
    static std::optional<std::size_t> findEnd(const char* bytes, std::size_t available, Search& search);
    // The pre-filter for a line whose end findEnd found.
    static bool wanted(const char* bytes, std::size_t length, const Search& search);

    // The JSON parser's working memory, reused from line to line by one thread. It grows with the longest
    // line parsed and gives the memory of a line longer than `kept` back afterwards.
    class Parser
    {
    public:
        static constexpr std::size_t kept = std::size_t(1) << 20;

        // `reserved`: room for lines of that many bytes taken at once, kept however long the lines (the
        // memory becomes resident only as far as lines use it).
        explicit Parser(std::size_t reserved = 0);
        ~Parser();
        Parser(const Parser&) = delete;
        Parser& operator=(const Parser&) = delete;

        struct State;
        State& state() { return *m_state; }

    private:
        std::unique_ptr<State> m_state;
    };

    // Parses one complete line (newline excluded) and adds what it says to `file`; moments of this read go to
    // `moments`. `available` is the number of readable bytes from `bytes` on and must be at least
    // length + padding. Lines that are not JSON objects or say nothing of interest change nothing.
    // A long line is parsed from its skeleton unless `viaSkeleton` is false (tests).
    static void read(Parser& parser, const char* bytes, std::size_t length, std::size_t available,
        const QString& path, TranscriptFile& file, std::vector<ActiveSpan>& moments, bool viaSkeleton = true);
    // The same for a line held in a string of its own (tests, tools).
    static void read(std::string_view line, const QString& path, TranscriptFile& file,
        std::vector<ActiveSpan>& moments, bool viaSkeleton = true);

    // "YYYY-MM-DDTHH:MM:SS" + anything + "Z" in UTC, to whole seconds since 1970; nil for any other text.
    static std::optional<double> time(std::string_view text);

    // What a user line says about who wrote it.
    enum class Content { Missing, Text, Blocks, Other };
    struct UserFacts
    {
        bool isMeta = false;
        bool isSidechain = false;
        bool isCompactSummary = false;
        Content content = Content::Missing;
        bool hasToolResult = false;
        bool hasText = false;
        bool hasImage = false;
        std::string text; // the string content, or the first text block's text
        std::optional<std::string> originKind;
    };
    // Whether a user line is a prompt the person typed rather than a tool result, a command or a notice.
    static bool fromPerson(const UserFacts& facts);
    // The facts of one line of JSON text; nil when it is not a JSON object.
    static std::optional<UserFacts> userFacts(std::string_view line);

    // Adds one moment at `t` to the moments of a read.
    static void addMoment(std::vector<ActiveSpan>& moments, double t);
};
