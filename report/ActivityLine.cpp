#include "report/ActivityLine.h"

#include "report/LineSkeleton.h"
#include "store/ProjectRoot.h"

#include <simdjson.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

using namespace std::string_view_literals;
namespace od = simdjson::ondemand;

const std::size_t ActivityLine::padding = simdjson::SIMDJSON_PADDING;

namespace {

// Whether the head of a line holds `title"` or `"last-prompt"`: one pass over its few bytes, which costs less
// than a search for each (this runs for nearly every line).
bool hasTitlePattern(const char* bytes, std::size_t head)
{
    constexpr std::string_view title = "title\"";
    constexpr std::string_view lastPrompt = "\"last-prompt\"";
    for (std::size_t i = 0; i + title.size() <= head; ++i) {
        if (bytes[i] == 't' && std::memcmp(bytes + i, title.data(), title.size()) == 0)
            return true;
        if (bytes[i] == '"' && i + lastPrompt.size() <= head
            && std::memcmp(bytes + i, lastPrompt.data(), lastPrompt.size()) == 0)
            return true;
    }
    return false;
}

// Both timed-line patterns begin with the same key; a line holds one of them exactly when one of its
// `"type":"` is followed by `user"` or `assistant"`.
constexpr std::string_view typeKey = "\"type\":\"";

bool timedTypeAt(const char* bytes, std::size_t length, std::size_t at)
{
    if (at + typeKey.size() > length || std::memcmp(bytes + at, typeKey.data(), typeKey.size()) != 0)
        return false;
    const std::string_view rest(bytes + at + typeKey.size(), length - at - typeKey.size());
    return rest.starts_with("user\""sv) || rest.starts_with("assistant\""sv);
}

// The longest of the two patterns, `"type":"assistant"`.
constexpr std::size_t longestTimed = typeKey.size() + "assistant\""sv.size();

constexpr std::size_t none = std::string_view::npos;

std::size_t newlineFrom(const char* bytes, std::size_t from, std::size_t available)
{
    const void* found = std::memchr(bytes + from, '\n', available - from);
    return found ? std::size_t(static_cast<const char*>(found) - bytes) : none;
}

bool hasTimedType(const char* bytes, std::size_t length, std::size_t from)
{
    while (from < length) {
        const void* found = ::memmem(bytes + from, length - from, typeKey.data(), typeKey.size());
        if (!found)
            return false;
        const std::size_t at = std::size_t(static_cast<const char*>(found) - bytes);
        if (timedTypeAt(bytes, length, at))
            return true;
        from = at + 1;
    }
    return false;
}

// The end of a line searched from `from` on, or none; `timed` notes a pattern before it. Without vector code
// the library's searches are the fastest: the newline first, then the patterns before it.
std::size_t findEndPortable(const char* bytes, std::size_t from, std::size_t available, bool& timed)
{
    const std::size_t end = newlineFrom(bytes, from, available);
    if (hasTimedType(bytes, end == none ? available : end, from))
        timed = true;
    return end;
}

#if defined(__x86_64__)
// Goes through the positions a vector search marked, in order. True when one decides the search: a newline
// ends the line, and after a pattern only the newline is left to find.
bool settle(const char* bytes, std::size_t base, std::uint32_t marked, std::size_t available, bool& timed,
    std::size_t& end)
{
    for (; marked; marked &= marked - 1) {
        const std::size_t at = base + std::size_t(__builtin_ctz(marked));
        if (bytes[at] == '\n') {
            end = at;
            return true;
        }
        if (timedTypeAt(bytes, available, at)) {
            timed = true;
            end = newlineFrom(bytes, at + 1, available);
            return true;
        }
    }
    return false;
}

// Most of a transcript's bytes are tool output that holds neither pattern, so the search runs over almost
// every byte and is worth vector code: a position is marked when it holds a newline, or when its third byte
// is "y" and its seventh ":", as in `"type":"`, which few other places are.
__attribute__((target("avx2"))) std::size_t findEndAvx2(
    const char* bytes, std::size_t from, std::size_t available, bool& timed)
{
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i y = _mm256_set1_epi8('y');
    const __m256i colon = _mm256_set1_epi8(':');
    std::size_t i = from;
    std::size_t end = none;
    for (; i + 6 + 32 <= available; i += 32) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 2));
        const __m256i seventh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 6));
        const auto marked
            = std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(first, newline),
                _mm256_and_si256(_mm256_cmpeq_epi8(third, y), _mm256_cmpeq_epi8(seventh, colon)))));
        if (marked && settle(bytes, i, marked, available, timed, end))
            return end;
    }
    return findEndPortable(bytes, i, available, timed);
}

std::size_t findEndSse2(const char* bytes, std::size_t from, std::size_t available, bool& timed)
{
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i y = _mm_set1_epi8('y');
    const __m128i colon = _mm_set1_epi8(':');
    std::size_t i = from;
    std::size_t end = none;
    for (; i + 6 + 16 <= available; i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 2));
        const __m128i seventh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 6));
        const auto marked = std::uint32_t(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(first, newline),
            _mm_and_si128(_mm_cmpeq_epi8(third, y), _mm_cmpeq_epi8(seventh, colon)))));
        if (marked && settle(bytes, i, marked, available, timed, end))
            return end;
    }
    return findEndPortable(bytes, i, available, timed);
}
#endif

std::size_t findEndFrom(const char* bytes, std::size_t from, std::size_t available, bool& timed)
{
    if (timed)
        return newlineFrom(bytes, from, available);
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? findEndAvx2(bytes, from, available, timed) : findEndSse2(bytes, from, available, timed);
#else
    return findEndPortable(bytes, from, available, timed);
#endif
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Everything a line can contribute, gathered in one pass over its fields. The views point into the parser's
// string buffer and live until the next line is parsed.
struct Fields
{
    std::optional<std::string_view> type;
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> cwd;
    std::optional<std::string_view> uuid;
    std::optional<std::string_view> customTitle;
    std::optional<std::string_view> aiTitle;
    std::optional<std::string_view> lastPrompt;
    std::optional<std::string_view> messageId;
    std::optional<qint64> outputTokens;
    std::optional<std::string_view> text;
    ActivityLine::UserFacts user;
    bool cutKey = false; // a key holds a NUL, as a key cut from a skeleton does
};

constexpr std::size_t notPlain = std::numeric_limits<std::size_t>::max();

// The length of a key that starts at `raw` (after its opening quote) when the key's bytes are its text: no
// backslash and no NUL before the closing quote; notPlain otherwise. (The parser refuses a raw NUL anyway; a
// key holding one takes the unescaping path all the same.) The closing quote lies inside the line, and the
// parser's padding behind the line covers the whole block read past it.
std::size_t plainKeyLength(const char* raw)
{
#if defined(__x86_64__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t at = 0;; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + at));
        const auto quotes = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)));
        const auto others = std::uint32_t(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, backslash), _mm_cmpeq_epi8(block, zero))));
        if (quotes | others)
            return (quotes & (others - 1)) != 0 ? at + std::size_t(__builtin_ctz(quotes)) : notPlain;
    }
#else
    for (std::size_t at = 0;; ++at) {
        if (raw[at] == '"')
            return at;
        if (raw[at] == '\\' || raw[at] == '\0')
            return notPlain;
    }
#endif
}

// Reads a field's key, noting one that holds a NUL (see cutInto). Most keys are plain and read in place,
// without being copied into the parser's string buffer; a key with an escape (a cut is one) is unescaped.
template <typename Field> bool readKey(Field& field, std::string_view& key, Fields& fields)
{
    od::raw_json_string raw;
    if (field.key().get(raw))
        return false;
    if (const std::size_t length = plainKeyLength(raw.raw()); length != notPlain) {
        key = std::string_view(raw.raw(), length);
        return true;
    }
    if (field.unescaped_key().get(key))
        return false;
    if (key.find('\0') != std::string_view::npos)
        fields.cutKey = true;
    return true;
}

std::optional<std::string_view> stringOf(od::value value)
{
    std::string_view text;
    if (value.get_string().get(text))
        return std::nullopt;
    return text;
}

bool isTrue(od::value value)
{
    bool flag = false;
    return !value.get_bool().get(flag) && flag;
}

// The integer value of a JSON number, when it has one that fits.
std::optional<qint64> integerOf(od::value value)
{
    od::number_type kind;
    if (value.get_number_type().get(kind))
        return std::nullopt;
    if (kind == od::number_type::signed_integer) {
        int64_t n = 0;
        if (value.get_int64().get(n))
            return std::nullopt;
        return n;
    }
    double d = 0;
    if (value.get_double().get(d) || !std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return std::nullopt;
    return qint64(d);
}

// The content blocks of a user message: the types they carry and the first text block's text.
bool readBlocks(od::array blocks, Fields& fields)
{
    bool firstText = true;
    for (auto element : blocks) {
        od::value block;
        if (element.get(block))
            return false;
        od::object object;
        if (block.get_object().get(object)) {
            fields.user.content = ActivityLine::Content::Other;
            return true;
        }
        std::optional<std::string_view> type;
        std::optional<std::string_view> text;
        for (auto field : object) {
            std::string_view key;
            if (!readKey(field, key, fields))
                return false;
            if (key == "type"sv)
                type = stringOf(field.value());
            else if (key == "text"sv)
                text = stringOf(field.value());
        }
        if (!type)
            continue;
        if (*type == "tool_result"sv) {
            fields.user.hasToolResult = true;
        } else if (*type == "image"sv) {
            fields.user.hasImage = true;
        } else if (*type == "text"sv) {
            fields.user.hasText = true;
            if (firstText && text)
                fields.text = text;
            firstText = false;
        }
    }
    fields.user.content = ActivityLine::Content::Blocks;
    return true;
}

bool readMessage(od::object message, Fields& fields)
{
    for (auto field : message) {
        std::string_view key;
        if (!readKey(field, key, fields))
            return false;
        if (key == "content"sv) {
            od::value content = field.value();
            od::json_type kind;
            if (content.type().get(kind))
                return false;
            fields.user.content = ActivityLine::Content::Other;
            fields.text.reset();
            fields.user.hasToolResult = fields.user.hasText = fields.user.hasImage = false;
            if (kind == od::json_type::string) {
                fields.text = stringOf(content);
                fields.user.content = ActivityLine::Content::Text;
            } else if (kind == od::json_type::array) {
                od::array blocks;
                if (content.get_array().get(blocks) || !readBlocks(blocks, fields))
                    return false;
            }
        } else if (key == "id"sv) {
            fields.messageId = stringOf(field.value());
        } else if (key == "usage"sv) {
            fields.outputTokens.reset();
            od::object usage;
            if (field.value().get_object().get(usage))
                continue;
            for (auto entry : usage) {
                std::string_view name;
                if (!readKey(entry, name, fields))
                    return false;
                if (name == "output_tokens"sv)
                    fields.outputTokens = integerOf(entry.value());
            }
        }
    }
    return true;
}

// One pass over the line's top-level fields; false when the line is not a well-formed JSON object.
bool readFields(
    od::parser& parser, const char* bytes, std::size_t length, std::size_t available, Fields& fields)
{
    od::document document;
    if (parser.iterate(bytes, length, available).get(document))
        return false;
    od::object object;
    if (document.get_object().get(object))
        return false;
    for (auto field : object) {
        std::string_view key;
        if (!readKey(field, key, fields))
            return false;
        od::value value = field.value();
        if (key == "type"sv) {
            fields.type = stringOf(value);
        } else if (key == "timestamp"sv) {
            fields.timestamp = stringOf(value);
        } else if (key == "cwd"sv) {
            fields.cwd = stringOf(value);
        } else if (key == "uuid"sv) {
            fields.uuid = stringOf(value);
        } else if (key == "isMeta"sv) {
            fields.user.isMeta = isTrue(value);
        } else if (key == "isSidechain"sv) {
            fields.user.isSidechain = isTrue(value);
        } else if (key == "isCompactSummary"sv) {
            fields.user.isCompactSummary = isTrue(value);
        } else if (key == "message"sv) {
            fields.messageId.reset();
            fields.outputTokens.reset();
            fields.text.reset();
            fields.user.content = ActivityLine::Content::Missing;
            fields.user.hasToolResult = fields.user.hasText = fields.user.hasImage = false;
            od::object message;
            if (value.get_object().get(message))
                continue;
            if (!readMessage(message, fields))
                return false;
        } else if (key == "origin"sv) {
            fields.user.originKind.reset();
            od::object origin;
            if (value.get_object().get(origin))
                continue;
            for (auto entry : origin) {
                std::string_view name;
                if (!readKey(entry, name, fields))
                    return false;
                if (name == "kind"sv) {
                    if (const auto kind = stringOf(entry.value()))
                        fields.user.originKind = std::string(*kind);
                    else
                        fields.user.originKind.reset();
                }
            }
        } else if (key == "customTitle"sv) {
            fields.customTitle = stringOf(value);
        } else if (key == "aiTitle"sv) {
            fields.aiTitle = stringOf(value);
        } else if (key == "lastPrompt"sv) {
            fields.lastPrompt = stringOf(value);
        }
    }
    // A line that runs on after its object is no JSON object.
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

std::optional<QString> titleOf(const std::optional<std::string_view>& value)
{
    if (!value || value->empty())
        return std::nullopt;
    return QString::fromUtf8(value->data(), qsizetype(value->size()));
}

// The bucket a whole second falls into, truncated towards zero like the seconds themselves.
qint64 bucketOf(double t)
{
    return qint64(t) / TranscriptFile::bucketWidth;
}

void countTokens(TranscriptFile& file, std::string_view id, qint64 tokens, double t)
{
    for (const std::string& seen : file.counted) {
        if (seen == id)
            return;
    }
    while (file.counted.size() >= TranscriptFile::countedLimit)
        file.counted.erase(file.counted.begin());
    file.counted.emplace_back(id);
    file.tokens[bucketOf(t)] += tokens;
}

} // namespace

bool ActivityLine::wanted(const char* bytes, std::size_t length)
{
    bool timed = false;
    findEndFrom(bytes, 0, length, timed);
    return wanted(bytes, length, Search{ length, timed });
}

std::optional<std::size_t> ActivityLine::findEnd(const char* bytes, std::size_t available, Search& search)
{
    const std::size_t end = findEndFrom(bytes, search.searched, available, search.timed);
    if (end != none)
        return end;
    // A pattern that may go on past the bytes read is looked at again when more have come.
    search.searched = search.timed
        ? available
        : std::max(search.searched, available - std::min(available, longestTimed - 1));
    return std::nullopt;
}

bool ActivityLine::wanted(const char* bytes, std::size_t length, const Search& search)
{
    if (length < shortest)
        return false;
    return search.timed || (length < titleLineLimit && hasTitlePattern(bytes, std::min(length, titleHead)));
}

namespace {

// Whether a key or a value that the report uses was cut from a skeleton: a cut reads as a NUL character. The
// text of a message is only looked at for a prompt's first characters (fromPerson), and none of the prefixes
// that tell a notice from a prompt can start a text whose first character is another one; a text that could
// not be read would start with none either.
bool cutInto(const Fields& fields)
{
    const auto cut = [](const auto& value) { return value && value->find('\0') != std::string_view::npos; };
    if (fields.cutKey || cut(fields.type) || cut(fields.timestamp) || cut(fields.cwd) || cut(fields.uuid)
        || cut(fields.customTitle) || cut(fields.aiTitle) || cut(fields.lastPrompt) || cut(fields.messageId)
        || cut(fields.user.originKind))
        return true;
    if (fields.type != "user"sv || !cut(fields.text))
        return false;
    const char first = fields.text->front();
    return first == '[' || first == '<' || first == '\0';
}

// What a parsed line adds to its transcript's entry.
void apply(Fields& fields, const QString& path, TranscriptFile& file, std::vector<ActiveSpan>& moments)
{

    const std::string_view type = *fields.type;
    if (type == "custom-title"sv) {
        if (auto title = titleOf(fields.customTitle))
            file.custom = std::move(title);
    } else if (type == "ai-title"sv) {
        if (auto title = titleOf(fields.aiTitle))
            file.generated = std::move(title);
    } else if (type == "last-prompt"sv) {
        if (!file.firstPrompt)
            file.firstPrompt = titleOf(fields.lastPrompt);
    } else if (type == "user"sv || type == "assistant"sv) {
        const std::optional<double> t
            = fields.timestamp ? ActivityLine::time(*fields.timestamp) : std::nullopt;
        if (!t)
            return;
        if (!file.root && fields.cwd && !fields.cwd->empty()) {
            file.root
                = projectRoot(QString::fromUtf8(fields.cwd->data(), qsizetype(fields.cwd->size())), path);
        }
        if (type == "user"sv) {
            if (fields.text)
                fields.user.text.assign(*fields.text);
            if (ActivityLine::fromPerson(fields.user))
                file.messages.push_back(*t);
        } else if (fields.outputTokens) {
            // Claude Code writes one line per content block of a message, each with the message's usage.
            const std::string_view id = fields.messageId ? *fields.messageId
                : fields.uuid                            ? *fields.uuid
                                                         : std::string_view();
            countTokens(file, id, *fields.outputTokens, *t);
        }
        ActivityLine::addMoment(moments, *t);
    }
}

} // namespace

namespace {
constexpr std::size_t baseCapacity = std::size_t(64) << 10;
} // namespace

struct ActivityLine::Parser::State
{
    od::parser parser;
    LineSkeleton skeleton;
    std::size_t resting = baseCapacity;
};

ActivityLine::Parser::Parser(std::size_t reserved)
    : m_state(std::make_unique<State>())
{
    if (reserved > baseCapacity && m_state->parser.allocate(reserved) == simdjson::SUCCESS)
        m_state->resting = reserved;
}

ActivityLine::Parser::~Parser() = default;

void ActivityLine::read(Parser& parser, const char* bytes, std::size_t length, std::size_t available,
    const QString& path, TranscriptFile& file, std::vector<ActiveSpan>& moments, bool viaSkeleton)
{
    Parser::State& state = parser.state();
    od::parser& json = state.parser;
    const std::size_t resting = state.resting;
    // The parser would otherwise grow to exactly each longer line, reallocating many times over a transcript.
    const auto parse = [&](const char* text, std::size_t size, std::size_t readable, Fields& fields) {
        if (json.capacity() < size) {
            if (json.allocate(std::max({ size, 2 * json.capacity(), resting })) != simdjson::SUCCESS)
                return false;
        }
        return readFields(json, text, size, readable, fields) && fields.type;
    };
    bool done = false;
    if (viaSkeleton && length >= skeletonFrom) {
        LineSkeleton& skeleton = state.skeleton;
        switch (skeleton.make(bytes, length, padding)) {
        case LineSkeleton::Kind::Invalid:
            done = true;
            break;
        case LineSkeleton::Kind::Cut: {
            Fields fields;
            const std::string_view text = skeleton.text();
            const bool parsed = parse(text.data(), text.size(), text.size() + padding, fields);
            // Unless a key or a value that the report reads was cut: then the line itself tells.
            if (!cutInto(fields)) {
                if (parsed)
                    apply(fields, path, file, moments);
                done = true;
            }
            break;
        }
        case LineSkeleton::Kind::Whole:
            break;
        }
        skeleton.shrink(Parser::kept);
    }
    if (!done) {
        Fields fields;
        if (parse(bytes, length, available, fields))
            apply(fields, path, file, moments);
    }
    // The parser's memory is several times the longest line it has seen; after a huge line it goes back to
    // its resting size, so that a reader stays small between such lines. The fields point into it until here.
    if (json.capacity() > std::max(Parser::kept, resting)) {
        // A parser that cannot be made smaller starts afresh.
        if (json.allocate(resting) != simdjson::SUCCESS)
            json = od::parser();
    }
}

void ActivityLine::read(std::string_view line, const QString& path, TranscriptFile& file,
    std::vector<ActiveSpan>& moments, bool viaSkeleton)
{
    std::string padded(line);
    padded.append(padding, '\0');
    Parser parser;
    read(parser, padded.data(), line.size(), padded.size(), path, file, moments, viaSkeleton);
}

void ActivityLine::addMoment(std::vector<ActiveSpan>& moments, double t)
{
    if (!moments.empty() && t >= moments.back().start && t - moments.back().end <= ActiveSpan::joinGap)
        moments.back().end = std::max(moments.back().end, t);
    else
        moments.push_back({ t, t });
}

std::optional<double> ActivityLine::time(std::string_view text)
{
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text.back() != 'Z')
        return std::nullopt;
    const auto number = [&](std::size_t from, std::size_t count) -> int {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;

    // timegm is linear in the hour, minute and second fields, so only the date needs it; transcripts hold
    // long runs of lines of one day, and the date's start is kept from the previous call.
    struct Day
    {
        int year = -1, month = -1, day = -1;
        std::time_t start = 0;
    };
    thread_local Day last;
    if (last.year != year || last.month != month || last.day != day) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        last = { year, month, day, ::timegm(&fields) };
    }
    return double(last.start) + hour * 3600.0 + minute * 60.0 + second;
}

bool ActivityLine::fromPerson(const UserFacts& facts)
{
    if (facts.isMeta || facts.isSidechain || facts.isCompactSummary)
        return false;
    switch (facts.content) {
    case Content::Text:
        break;
    case Content::Blocks:
        if (facts.hasToolResult || (!facts.hasText && !facts.hasImage))
            return false;
        break;
    case Content::Missing:
    case Content::Other:
        return false;
    }
    if (facts.originKind)
        return *facts.originKind == "human"sv;
    for (const std::string_view prefix :
        { "[Request interrupted"sv, "<task-notification"sv, "<local-command"sv, "<command-name"sv }) {
        if (startsWith(facts.text, prefix))
            return false;
    }
    return true;
}

std::optional<ActivityLine::UserFacts> ActivityLine::userFacts(std::string_view line)
{
    std::string padded(line);
    padded.append(padding, '\0');
    Fields fields;
    Parser parser;
    if (!readFields(parser.state().parser, padded.data(), line.size(), padded.size(), fields))
        return std::nullopt;
    if (fields.text)
        fields.user.text.assign(*fields.text);
    return fields.user;
}
