#include "store/TranscriptReaders.h"

#include "store/ByteSearch.h"
#include "store/TailReader.h"
#include "store/Timestamp.h"
#include "store/text/JsonValues.h"
#include "store/text/L10n.h"

#include <ranges>
#include <simdjson.h>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

// How far back each reader looks. The call readers need the whole recent exchange; the turn readers only the
// last few lines.
constexpr qint64 callTail = 2'000'000;
constexpr qint64 turnTail = 65'536;

// An API error this young may still be followed by a retry that succeeds.
constexpr qint64 apiErrorSettleMs = 5'000;

// Lines that can hold a tool call or a tool result; everything else is passed over without parsing.
bool mayHoldCalls(QByteArrayView line)
{
    return line.contains("\"tool_use") || line.contains("\"tool_result");
}

// The content blocks of a transcript line and the time it was written.
struct CallLine
{
    QDateTime time;
    QList<QJsonObject> blocks;
};

std::optional<CallLine> callLine(const QJsonObject& line)
{
    const auto message = JsonValues::optionalObject(line, "message"_L1);
    if (!message)
        return std::nullopt;
    auto blocks = JsonValues::objectArray(message->value("content"_L1));
    if (!blocks)
        return std::nullopt;
    const auto stamp = JsonValues::optionalString(line, "timestamp"_L1);
    const auto time = stamp ? Timestamp::parse(*stamp) : std::nullopt;
    return CallLine{ time.value_or(Timestamp::distantPast()), std::move(*blocks) };
}

bool isToolUse(const QJsonObject& block, const QString& tool)
{
    // A missing name is no name at all, not the empty one a request without a tool name asks for.
    return JsonValues::string(block, "type"_L1) == "tool_use"_L1
        && JsonValues::optionalString(block, "name"_L1) == tool;
}

std::optional<QString> resultFor(const QJsonObject& block)
{
    if (JsonValues::string(block, "type"_L1) != "tool_result"_L1)
        return std::nullopt;
    return JsonValues::optionalString(block, "tool_use_id"_L1);
}

// A "user" or "assistant" line that holds a message.
struct TurnLine
{
    QString type;
    QJsonObject line;
    QJsonObject message;
};

std::optional<TurnLine> turnLine(QByteArrayView bytes)
{
    auto line = JsonValues::parseObject(bytes);
    if (!line)
        return std::nullopt;
    QString type = JsonValues::string(*line, "type"_L1);
    if (type != "user"_L1 && type != "assistant"_L1)
        return std::nullopt;
    auto message = JsonValues::optionalObject(*line, "message"_L1);
    if (!message)
        return std::nullopt;
    return TurnLine{ std::move(type), std::move(*line), std::move(*message) };
}

// A message's texts: its content when that is a string, else the string "text" of each block in order.
QStringList texts(const QJsonObject& message)
{
    const QJsonValue content = message.value("content"_L1);
    if (content.isString())
        return { content.toString() };
    QStringList texts;
    for (const QJsonObject& block : JsonValues::objectArray(content).value_or(QList<QJsonObject>())) {
        if (const auto text = JsonValues::optionalString(block, "text"_L1))
            texts.append(*text);
    }
    return texts;
}

// The last text block's text of an assistant line whose content is a list of objects; none for any other
// line. A document parser and its QJsonObject tree cost several times what the read of the line does, so
// lines are read with simdjson; the few it refuses (invalid UTF-8, say) go to the document parser, which
// repairs what it can as everywhere else.
std::optional<QString> assistantTextOfDocument(QByteArrayView bytes)
{
    const auto line = JsonValues::parseObject(bytes);
    if (!line || JsonValues::string(*line, "type"_L1) != "assistant"_L1)
        return std::nullopt;
    const auto blocks = JsonValues::objectArray(JsonValues::object(*line, "message"_L1).value("content"_L1));
    if (!blocks)
        return std::nullopt;
    std::optional<QString> last;
    for (const QJsonObject& block : *blocks) {
        if (JsonValues::string(block, "type"_L1) != "text"_L1)
            continue;
        if (const auto text = JsonValues::optionalString(block, "text"_L1))
            last = *text;
    }
    return last;
}

// The value of the last field named `key`, as the document parser keeps the last of repeated keys.
std::optional<simdjson::dom::element> lastField(simdjson::dom::object object, std::string_view key)
{
    std::optional<simdjson::dom::element> found;
    for (const simdjson::dom::key_value_pair field : object)
        if (field.key == key)
            found = field.value;
    return found;
}

std::optional<std::string_view> stringField(simdjson::dom::object object, std::string_view key)
{
    std::string_view text;
    const auto value = lastField(object, key);
    if (!value || value->get_string().get(text) != simdjson::SUCCESS)
        return std::nullopt;
    return text;
}

std::optional<QString> assistantText(simdjson::dom::parser& parser, QByteArrayView bytes)
{
    simdjson::dom::element root;
    if (parser.parse(bytes.data(), size_t(bytes.size())).get(root) != simdjson::SUCCESS)
        return assistantTextOfDocument(bytes);
    simdjson::dom::object line;
    if (root.get_object().get(line) != simdjson::SUCCESS || stringField(line, "type") != "assistant")
        return std::nullopt;
    simdjson::dom::object message;
    simdjson::dom::array blocks;
    const auto content = lastField(line, "message");
    if (!content || content->get_object().get(message) != simdjson::SUCCESS)
        return std::nullopt;
    const auto list = lastField(message, "content");
    if (!list || list->get_array().get(blocks) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<std::string_view> last;
    for (const simdjson::dom::element element : blocks) {
        simdjson::dom::object block;
        if (element.get_object().get(block) != simdjson::SUCCESS)
            return std::nullopt; // a list with anything but objects in it is no content
        if (stringField(block, "type") != "text")
            continue;
        if (const auto text = stringField(block, "text"))
            last = text;
    }
    if (!last)
        return std::nullopt;
    // QString::fromUtf8 drops a U+FEFF that begins its bytes, which the document parser keeps when the text
    // wrote it as an escape: such a text is read as the document parser reads it.
    if (last->starts_with("\xEF\xBB\xBF"))
        return assistantTextOfDocument(bytes);
    return QString::fromUtf8(last->data(), qsizetype(last->size()));
}

} // namespace

TranscriptCalls transcriptCalls(
    const QString& transcript, const QString& tool, const QJsonObject& input, const QDateTime& since)
{
    TranscriptCalls calls;
    const auto tail = TailReader::read(transcript, callTail);
    if (!tail)
        return calls;
    for (const QByteArrayView bytes : TailReader::lines(*tail)) {
        std::optional<QJsonObject> line;
        if (bytes.contains("hook_permission_decision")) {
            line = JsonValues::parseObject(bytes);
            const auto attachment = line ? JsonValues::optionalObject(*line, "attachment"_L1) : std::nullopt;
            const auto decided
                = attachment ? JsonValues::optionalString(*attachment, "toolUseID"_L1) : std::nullopt;
            if (decided && JsonValues::string(*attachment, "type"_L1) == "hook_permission_decision"_L1) {
                calls.decided.insert(*decided);
                continue;
            }
        }
        if (!mayHoldCalls(bytes))
            continue;
        if (!line)
            line = JsonValues::parseObject(bytes);
        const auto call = line ? callLine(*line) : std::nullopt;
        if (!call)
            continue;
        for (const QJsonObject& block : call->blocks) {
            if (isToolUse(block, tool) && call->time >= since && block.value("input"_L1).isObject()
                && JsonValues::equal(block.value("input"_L1).toObject(), input)) {
                // A later matching call replaces an earlier one, also when it carries no usable id.
                calls.id = JsonValues::optionalString(block, "id"_L1);
            } else if (const auto answered = resultFor(block)) {
                calls.results.insert(*answered);
            }
        }
    }
    return calls;
}

std::optional<QJsonObject> openCall(const QString& transcript, const QString& tool, const QDateTime& since)
{
    const auto tail = TailReader::read(transcript, callTail);
    if (!tail)
        return std::nullopt;
    std::optional<std::pair<QString, QJsonObject>> latest; // id and input
    QSet<QString> results;
    for (const QByteArrayView bytes : TailReader::lines(*tail)) {
        if (!mayHoldCalls(bytes))
            continue;
        const auto line = JsonValues::parseObject(bytes);
        const auto call = line ? callLine(*line) : std::nullopt;
        if (!call)
            continue;
        for (const QJsonObject& block : call->blocks) {
            const auto id = JsonValues::optionalString(block, "id"_L1);
            if (isToolUse(block, tool) && call->time >= since && id)
                latest = std::pair{ *id, JsonValues::object(block, "input"_L1) };
            else if (const auto answered = resultFor(block))
                results.insert(*answered);
        }
    }
    if (!latest || results.contains(latest->first))
        return std::nullopt;
    return latest->second;
}

std::optional<TurnEnd> turnEnded(const QString& transcript)
{
    return turnEnded(transcript, QDateTime::currentDateTimeUtc());
}

std::optional<TurnEnd> turnEnded(const QString& transcript, const QDateTime& now)
{
    const auto tail = TailReader::read(transcript, turnTail);
    if (!tail)
        return std::nullopt;
    for (const QByteArrayView bytes : TailReader::lines(*tail) | std::views::reverse) {
        const auto turn = turnLine(bytes);
        if (!turn)
            continue;
        const QStringList said = texts(turn->message);
        // The newest user or assistant line decides, whatever it says.
        if (turn->type == "user"_L1) {
            const bool interrupted = std::ranges::any_of(
                said, [](const QString& text) { return text.startsWith("[Request interrupted by user"_L1); });
            return interrupted ? std::optional(TurnEnd::interrupted()) : std::nullopt;
        }
        if (!JsonValues::boolean(turn->line, "isApiErrorMessage"_L1))
            return std::nullopt;
        const auto stamp = JsonValues::optionalString(turn->line, "timestamp"_L1);
        const auto time = stamp ? Timestamp::parse(*stamp) : std::nullopt;
        if (time && time->msecsTo(now) < apiErrorSettleMs)
            return std::nullopt;
        // An empty last text would show an empty error, so it falls back as a missing one does.
        if (said.isEmpty() || said.last().isEmpty())
            return TurnEnd::apiError(L("Claude Code stopped with an error."));
        return TurnEnd::apiError(said.last());
    }
    return std::nullopt;
}

std::optional<QString> lastAssistantText(const QString& transcript)
{
    const auto tail = TailReader::read(transcript, lastAssistantTextTail);
    if (!tail)
        return std::nullopt;
    return lastAssistantText(QByteArrayView(*tail));
}

std::optional<QString> lastAssistantText(QByteArrayView all)
{
    // Newest line first, stopping at the first answer; a line without both words cannot be an assistant
    // line with a text block, so it is passed over without parsing.
    simdjson::dom::parser parser; // one per call: its memory, sized by the longest line parsed, goes with it
    for (qsizetype end = all.size(); end > 0;) {
        const qsizetype begin = ByteSearch::lastIndexOf(all.first(end), '\n') + 1;
        const QByteArrayView bytes = all.sliced(begin, end - begin);
        end = begin - 1;
        if (!ByteSearch::contains(bytes, "\"assistant\"") || !ByteSearch::contains(bytes, "\"text\""))
            continue;
        const std::optional<QString> last = assistantText(parser, bytes);
        if (last && !last->isEmpty())
            return last;
    }
    return std::nullopt;
}
