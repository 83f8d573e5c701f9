#pragma once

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
