#include "store/SessionsFile.h"

#include "store/text/JsonValues.h"
#include "store/text/L10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <cmath>

using namespace Qt::StringLiterals;

namespace SessionsFile {

namespace {

// JSON text written directly: building a QJsonObject per chat costs several times more than the write itself.
void appendString(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendMember(QByteArray& out, const char* key, const QString& value)
{
    out += '"';
    out += key;
    out += "\":";
    appendString(out, value);
    out += ',';
}

} // namespace

QByteArray encode(const QHash<QString, AgentSession>& sessions)
{
    QByteArray out;
    out.reserve(sessions.size() * 640 + 2);
    out += '[';
    for (const AgentSession& session : sessions) {
        if (out.size() > 1)
            out += ',';
        out += '{';
        appendMember(out, "id", session.id);
        appendMember(out, "source", session.source);
        appendMember(out, "project", session.project);
        appendMember(out, "status", rawValue(session.status));
        appendMember(out, "message", session.message());
        appendMember(out, "folder", session.folder);
        appendMember(out, "task", session.task);
        appendMember(out, "title", session.title);
        out += session.browser ? "\"browser\":true," : "\"browser\":false,";
        appendMember(out, "transcript", session.transcript.value_or(QString()));
        out += "\"updatedAt\":";
        out += QByteArray::number(
            double(session.updatedAt.toMSecsSinceEpoch()) / 1000.0, 'g', QLocale::FloatingPointShortest);
        out += ",\"host\":{";
        const AgentHost& host = session.host;
        appendMember(out, "entrypoint", host.entrypoint);
        appendMember(out, "vscode_pid", QString::number(host.vscodePID));
        appendMember(out, "bundle", host.bundle);
        appendMember(out, "term_program", host.termProgram);
        appendMember(out, "term_session", host.termSession);
        appendMember(out, "tty", host.tty);
        out.chop(1);
        out += "}}";
    }
    out += ']';
    return out;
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
