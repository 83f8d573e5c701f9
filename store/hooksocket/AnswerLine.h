#pragma once

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

class HookConnection;

// The one line that answers a held PermissionRequest hook:
// {"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":<decision>}}
namespace AnswerLine {

// The compact text, or none when the decision cannot be written faithfully (a number that is not finite
// would silently become null).
std::optional<QString> build(const QJsonObject& decision);

// Writes the answer on `connection` and ends it; when the answer cannot be built, closes it unanswered so the
// hook falls back to Claude Code's own prompt. True when the answer went out whole.
bool send(HookConnection& connection, const QJsonObject& decision);

} // namespace AnswerLine
