#pragma once

#include "notch/logic/DangerNote.h"
#include "notch/logic/DiffPreview.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// The wording of a permission card: the symbol of its title row, the sentence that says what the agent wants,
// and the file the request is about. Each takes the fields of the held request it reads.
namespace PermissionText {

// The "file_path" of a file tool's input, else its "notebook_path"; nothing when the value taken is not text
// or the tool names no file.
std::optional<QString> filePath(const QString& toolName, const QJsonObject& rawInput);

// The name of the system symbol for the card's title row.
QString icon(
    const QString& toolName, const std::optional<DangerNote>& danger, const std::optional<DiffPreview>& diff);

// Already through L().
QString action(const QString& toolName, const std::optional<DiffPreview>& diff);

} // namespace PermissionText
