#include "store/SessionsFile.h"

#include "store/text/JsonValues.h"
#include "store/text/L10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

using namespace Qt::StringLiterals;

namespace SessionsFile {

QJsonObject encode(const AgentSession& session)
{
    return QJsonObject{
        { "id"_L1, session.id },
        { "source"_L1, session.source },
        { "project"_L1, session.project },
        { "status"_L1, rawValue(session.status) },
        { "message"_L1, session.message() },
        { "folder"_L1, session.folder },
        { "task"_L1, session.task },
        { "title"_L1, session.title },
        { "browser"_L1, session.browser },
        { "transcript"_L1, session.transcript.value_or(QString()) },
        { "updatedAt"_L1, double(session.updatedAt.toMSecsSinceEpoch()) / 1000.0 },
        { "host"_L1, session.host.toJson() },
    };
}

QByteArray encode(const QHash<QString, AgentSession>& sessions)
{
    // Object by object and joined here: growing one large QJsonArray costs more than linear time.
    QByteArray bytes = "[";
    bool first = true;
    for (const AgentSession& session : sessions) {
        if (!first)
            bytes += ',';
        first = false;
        bytes += QJsonDocument(encode(session)).toJson(QJsonDocument::Compact);
    }
    bytes += ']';
    return bytes;
}

std::optional<QList<QJsonObject>> entries(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return JsonValues::objectArray(document.array());
}

std::optional<Entry> decode(const QJsonObject& entry, const QDateTime& now)
{
    const std::optional<QString> id = JsonValues::optionalString(entry, "id"_L1);
    const QJsonValue stamp = entry.value("updatedAt"_L1);
    if (!id || !stamp.isDouble())
        return std::nullopt;
    const double seconds = stamp.toDouble();
    // A time no clock can show (beyond a few hundred thousand years) is not a stamp of ours.
    if (!std::isfinite(seconds) || std::abs(seconds) > 8.6e12)
        return std::nullopt;
    const double age = double(now.toMSecsSinceEpoch()) / 1000.0 - seconds;
    if (!(age < maximumAgeSeconds))
        return std::nullopt;

    Entry restored;
    AgentSession& session = restored.session;
    session.id = *id;
    session.source = JsonValues::string(entry, "source"_L1, u"claude"_s);
    session.project = JsonValues::optionalString(entry, "project"_L1).value_or(L("Session"));
    session.setMessage(JsonValues::string(entry, "message"_L1));
    session.folder = JsonValues::string(entry, "folder"_L1);
    session.task = JsonValues::string(entry, "task"_L1);
    session.title = JsonValues::string(entry, "title"_L1);
    session.browser = JsonValues::boolean(entry, "browser"_L1);
    const QString transcript = JsonValues::string(entry, "transcript"_L1);
    if (!transcript.isEmpty())
        session.transcript = transcript;
    session.host = AgentHost(JsonValues::object(entry, "host"_L1));
    session.updatedAt = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);

    const AgentStatus status
        = agentStatusFromRaw(JsonValues::string(entry, "status"_L1)).value_or(AgentStatus::idle);
    restored.waiting = status == AgentStatus::needsInput;
    session.status = restored.waiting ? AgentStatus::idle : status;
    return restored;
}

} // namespace SessionsFile
