#pragma once

#include <QtGlobal>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

// Reads the few fields of one transcript line that the week report uses, while checking that the whole line
// is one well-formed JSON object (grammar, UTF-8, no raw control characters in strings). Everything else is
// skipped without being decoded: long strings, which are most of a transcript's bytes, are only searched
// for their closing quote, a vector at a time.
class JsonLine
{
public:
    // Readable bytes the reader needs past a line's end; the caller's buffer must hold them.
    static constexpr std::size_t padding = 64;
    // Containers nested deeper than this make a line malformed.
    static constexpr int maxDepth = 1024;

    // A string value as it stands in the line, between its quotes, still escaped.
    struct Raw
    {
        std::string_view bytes;
        bool escaped = false;
    };

    enum class Content { Missing, Text, Blocks, Other };

    // What a line says. Decoded strings point into the line or into the scratch memory of the read and live
    // until the next line is read with that memory.
    struct Fields
    {
        std::optional<std::string_view> type;
        std::optional<std::string_view> timestamp;
        std::optional<std::string_view> cwd;
        std::optional<std::string_view> uuid;
        std::optional<std::string_view> customTitle;
        std::optional<std::string_view> aiTitle;
        std::optional<std::string_view> lastPrompt;
        // Of the "message" object.
        std::optional<std::string_view> messageId;
        std::optional<qint64> outputTokens;
        Content content = Content::Missing;
        bool hasToolResult = false;
        bool hasText = false;
        bool hasImage = false;
        // The string content, or the first text block's text, left escaped: only prompts need it.
        std::optional<Raw> text;
        bool isMeta = false;
        bool isSidechain = false;
        bool isCompactSummary = false;
        std::optional<std::string_view> originKind;
    };

    // Decoded strings of one line.
    using Scratch = std::deque<std::string>;

    // Reads one line (newline excluded); `available` readable bytes follow `bytes`, at least length +
    // padding. False when the line is not a well-formed JSON object; the fields are then meaningless.
    static bool read(
        const char* bytes, std::size_t length, std::size_t available, Fields& fields, Scratch& scratch);

    // A string's text with its escapes resolved; nil when an escape names half a surrogate pair.
    static std::optional<std::string_view> decode(const Raw& raw, Scratch& scratch);
};
