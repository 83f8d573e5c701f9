/*
 * Checks a decision for numbers JSON cannot hold, wraps it in the hook's answer object and hands
 * the text to the connection, which is ended on either path.
 */
#include "store/hooksocket/AnswerLine.h"

#include "store/hooksocket/HookConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Recurses through nested containers, so {"a":[1,inf]} fails at the inner infinity; empty ones
// pass.
bool writable(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& item) { return writable(item); });
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        return std::all_of(
            object.begin(), object.end(), [](const QJsonValue& item) { return writable(item); });
    }
    default:
        return true;
    }
}

} // namespace

std::optional<QString> AnswerLine::build(const QJsonObject& decision)
{
    if (!writable(decision))
        return std::nullopt;
    const QJsonObject output{
        { u"hookEventName"_s, u"PermissionRequest"_s },
        { u"decision"_s, decision },
    };
    const QJsonObject answer{ { u"hookSpecificOutput"_s, output } };
    // Compact output has no line breaks and escapes those inside strings, so the newline that
    // reply appends is the only one.
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

bool AnswerLine::send(HookConnection& connection, const QJsonObject& decision)
{
    if (const std::optional<QString> text = build(decision))
        return connection.reply(*text);
    // reply, which would have ended the connection, was not reached.
    connection.close();
    return false;
}
