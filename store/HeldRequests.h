#pragma once

#include "notch/logic/DangerNote.h"
#include "notch/logic/DiffPreview.h"
#include "store/SessionModel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// What the transcripts tell about a request whose hook connection the store no longer holds: whether a
// request set aside while the notch was hidden is still open, and which tool Claude Code's notice asks for.

// The verdict on a request of `tool` with `input` that arrived no earlier than `since`. It blocks on the
// transcript and, for a VS Code chat, on the extension logs under `configFolder` changed in the day before
// `now`; run it in detached work only.
HeldState heldVerdict(const std::optional<QString>& transcript, const QString& tool, const QJsonObject& input,
    const QDateTime& since, bool vscodeChat, const QString& configFolder, const QDateTime& now);

// The tool named in Claude Code's notice "... permission to use <tool> ...": the first word after the phrase.
std::optional<QString> noticeTool(const QString& notice);

// A request that Claude Code's notice says waits for permission and that is still open in `transcript`: the
// input of the latest call of the tool the notice names written at `since` or later, while that call has no
// result, with its card's warnings. None for a question. It blocks on the transcript and runs the danger
// check, which can take seconds on a hostile command; keep it off the GUI thread where the caller can.
struct NoticedRequest
{
    QString tool;
    QJsonObject input;
    std::optional<DangerNote> danger;
    std::optional<DiffPreview> diff;
};
std::optional<NoticedRequest> noticedRequest(
    const QString& transcript, const QString& notice, const QDateTime& since);
