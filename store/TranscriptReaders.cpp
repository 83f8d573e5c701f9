#include "store/TranscriptReaders.h"

#include "store/TailReader.h"
#include "store/Timestamp.h"
#include "store/text/JsonValues.h"
#include "store/text/L10n.h"

#include <ranges>

using namespace Qt::StringLiterals;

namespace {

// How far back each reader looks. The call readers need the whole recent exchange; the turn readers only the
// last few lines.
constexpr qint64 callTail = 2'000'000;
constexpr qint64 turnTail = 65'536;
constexpr qint64 textTail = 262'144;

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
    const auto tail = TailReader::read(transcript, textTail);
    if (!tail)
        return std::nullopt;
    // Newest line first, stopping at the first answer; a line without both words cannot be an assistant
    // line with a text block, so it is passed over without parsing.
    const QByteArrayView all(*tail);
    for (qsizetype end = all.size(); end > 0;) {
        const qsizetype begin = all.first(end).lastIndexOf('\n') + 1;
        const QByteArrayView bytes = all.sliced(begin, end - begin);
        end = begin - 1;
        if (!bytes.contains("\"assistant\"") || !bytes.contains("\"text\""))
            continue;
        const auto line = JsonValues::parseObject(bytes);
        if (!line || JsonValues::string(*line, "type"_L1) != "assistant"_L1)
            continue;
        const auto blocks
            = JsonValues::objectArray(JsonValues::object(*line, "message"_L1).value("content"_L1));
        if (!blocks)
            continue;
        std::optional<QString> last;
        for (const QJsonObject& block : *blocks) {
            if (JsonValues::string(block, "type"_L1) != "text"_L1)
                continue;
            if (const auto text = JsonValues::optionalString(block, "text"_L1))
                last = *text;
        }
        if (last && !last->isEmpty())
            return last;
    }
    return std::nullopt;
}
