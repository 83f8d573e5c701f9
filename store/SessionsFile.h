#pragma once

#include "store/SessionModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// The form of sessions.json: a compact JSON array with one object per chat. Cards and reply states are not
// kept; a waiting chat is rebuilt from its transcript when the file is read back.
namespace SessionsFile {

// Chats older than this are not restored.
inline constexpr double maximumAgeSeconds = 86'400;

// Compact JSON, one object per chat, in no particular order.
QByteArray encode(const QHash<QString, AgentSession>& sessions);

// The entries of a file: none when it is not a JSON array of objects (empty, cut short, or someone else's).
std::optional<QList<QJsonObject>> entries(const QByteArray& bytes);

// One entry read back as of `now`: none when it has no string id, no numeric time, or is a day old. The
// status "needsInput" is set as idle, with `waiting` telling the caller to try rebuilding its request.
struct Entry
{
    AgentSession session;
    bool waiting = false;
};
std::optional<Entry> decode(const QJsonObject& entry, const QDateTime& now);

} // namespace SessionsFile
