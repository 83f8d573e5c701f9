#include "store/SessionsWriter.h"

#include "platform/Executor.h"
#include "store/SessionsFile.h"

#include <QFile>
#include <QSaveFile>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

struct SessionsWriter::State
{
    QString path;
    std::mutex lock;
    std::optional<QHash<QString, AgentSession>> pending; // the newest state not yet written
    bool running = false; // a job is draining `pending`
    bool keepAside = false;
};

SessionsWriter::SessionsWriter(QString path, Executor& executor)
    : m_state(std::make_shared<State>())
    , m_executor(executor)
{
    m_state->path = std::move(path);
}

QString SessionsWriter::path() const
{
    return m_state->path;
}

void SessionsWriter::keepAsideBeforeFirstSave()
{
    const std::lock_guard lock(m_state->lock);
    m_state->keepAside = true;
}

void SessionsWriter::save(const QHash<QString, AgentSession>& sessions)
{
    {
        const std::lock_guard lock(m_state->lock);
        m_state->pending = sessions;
        if (m_state->running)
            return;
        m_state->running = true;
    }
    m_executor.detached(u"sessions"_s, [state = m_state] { drain(state); });
}

void SessionsWriter::drain(const std::shared_ptr<State>& state)
{
    for (;;) {
        QHash<QString, AgentSession> sessions;
        bool keepAside = false;
        {
            const std::lock_guard lock(state->lock);
            if (!state->pending) {
                state->running = false;
                return;
            }
            sessions = std::move(*state->pending);
            state->pending.reset();
            keepAside = state->keepAside;
        }
        const QByteArray bytes = SessionsFile::encode(sessions);
        sessions = {}; // the copy can be large; let go of it before the write waits on the disk
        if (keepAside) {
            const QByteArray from = QFile::encodeName(state->path);
            const QByteArray to = QFile::encodeName(state->path + ".unreadable"_L1);
            std::rename(from.constData(), to.constData()); // gone or not, the save goes ahead
        }
        if (writeWhole(state->path, bytes) && keepAside) {
            const std::lock_guard lock(state->lock);
            state->keepAside = false;
        }
    }
}

bool SessionsWriter::writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The chats' texts are the user's own: readable by nobody else, whatever the umask.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0)
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}
