#include "platform/Clock.h"
#include "platform/ProcessProbe.h"
#include "store/AgentStore.h"
#include "store/SessionsFile.h"
#include "store/SessionsWriter.h"
#include "store/StoreFollowUps.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// sessions.json holds the chats of one day without cards; anything far larger is not ours.
constexpr qint64 largestReadableFile = 64 * 1024 * 1024;

// Nothing: no file there (a first run). Empty bytes: something there that cannot be read as ours (not a file,
// not openable, too large), which is kept rather than replaced.
std::optional<QByteArray> readSmallFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    if (file.size() > largestReadableFile)
        return QByteArray(); // unreadable as ours, like any other foreign content
    return file.readAll();
}

} // namespace

void AgentStore::restoreSessions()
{
    const std::optional<QByteArray> bytes = readSmallFile(m_writer->path());
    if (!bytes)
        return; // first run: start empty
    const std::optional<QList<QJsonObject>> entries = SessionsFile::entries(*bytes);
    if (!entries) {
        // Damaged or someone else's: the store starts empty and the file stays as it is until a change is
        // saved, which first moves it aside.
        m_writer->keepAsideBeforeFirstSave();
        return;
    }

    const QDateTime now = m_services.clock.now();
    QHash<QString, AgentSession> restored;
    for (const QJsonObject& entry : *entries) {
        std::optional<SessionsFile::Entry> read = SessionsFile::decode(entry, now);
        if (!read)
            continue;
        AgentSession& session = read->session;
        const AgentHost& host = session.host;
        // A VS Code chat whose window has quit since.
        if (!host.isTerminalChat() && host.entrypoint == "claude-vscode"_L1 && host.vscodePID >= 1
            && !m_services.processes.isRunning(host.vscodePID))
            continue;
        if (read->waiting) {
            if (std::optional<PendingPermission> card
                = m_followUps.recoveredPermission(session, session.message(), 3600)) {
                session.permission = std::move(card);
                session.status = AgentStatus::needsInput;
            }
        }
        restored.insert(session.id, session);
    }
    setSessions(restored);

    const QDateTime since = now.addSecs(-3600);
    for (const AgentSession& session : std::as_const(m_sessions))
        if (session.permission && session.transcript)
            m_followUps.watchTranscript(session.id, session.permission->id, session.permission->toolName,
                session.permission->rawInput, *session.transcript, since);
}
