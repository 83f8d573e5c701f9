#include "store/HeldRequests.h"

#include "notch/logic/DangerCheck.h"
#include "store/ExtensionLogs.h"
#include "store/TranscriptReaders.h"

using namespace Qt::StringLiterals;

namespace {

// How far back the extension logs are looked at: a VS Code window open for less than a day.
constexpr double extensionLogAge = 86'400;

bool isWordBreak(QChar c)
{
    return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t';
}

} // namespace

HeldState heldVerdict(const std::optional<QString>& transcript, const QString& tool, const QJsonObject& input,
    const QDateTime& since, bool vscodeChat, const QString& configFolder, const QDateTime& now)
{
    if (!transcript)
        return HeldState::unknown;
    const TranscriptCalls calls = transcriptCalls(*transcript, tool, input, since);
    if (!calls.id)
        return HeldState::unknown;
    if (calls.settled())
        return HeldState::answered;
    // Only the VS Code extension logs when the editor took an answer; a question is answered there in a way
    // the log does not record.
    if (vscodeChat && tool != "AskUserQuestion"_L1) {
        const QStringList logs = claudeExtensionLogs(extensionLogAge, configFolder, now);
        if (!logs.isEmpty())
            return toolStarted(*calls.id, logs) ? HeldState::answered : HeldState::pending;
    }
    return HeldState::unknown;
}

std::optional<QString> noticeTool(const QString& notice)
{
    constexpr auto phrase = "permission to use "_L1;
    const qsizetype at = notice.indexOf(phrase);
    if (at < 0)
        return std::nullopt;
    qsizetype start = at + phrase.size();
    while (start < notice.size() && isWordBreak(notice.at(start)))
        ++start;
    qsizetype end = start;
    while (end < notice.size() && !isWordBreak(notice.at(end)))
        ++end;
    if (end == start)
        return std::nullopt;
    return notice.sliced(start, end - start);
}

std::optional<NoticedRequest> noticedRequest(
    const QString& transcript, const QString& notice, const QDateTime& since)
{
    const std::optional<QString> tool = noticeTool(notice);
    if (!tool || *tool == "AskUserQuestion"_L1)
        return std::nullopt;
    const std::optional<QJsonObject> input = openCall(transcript, *tool, since);
    if (!input)
        return std::nullopt;
    return NoticedRequest{ *tool, *input, DangerCheck::check(*tool, *input),
        DiffPreview::make(*tool, *input) };
}
