#include "store/SessionsWriter.h"

#include "platform/Executor.h"
#include "platform/Paths.h"
#include "store/SessionsFile.h"

#include <QFile>
#include <QFileInfo>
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
        // Through a state folder that is a link or not the user's, nothing is moved or written: the save
        // fails like any other and the next change tries again.
        if (!Paths::isOwnDir(QFileInfo(state->path).path()))
            continue;
        if (keepAside)
            moveAside(state->path); // gone or not, the save goes ahead
        if (writeWhole(state->path, bytes) && keepAside) {
            const std::lock_guard lock(state->lock);
            state->keepAside = false;
        }
    }
}

void SessionsWriter::moveAside(const QString& path)
{
    // Never over an earlier kept copy: each unreadable file found at a start is the user's data.
    QString aside = path + ".unreadable"_L1;
    for (int n = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + ".unreadable-"_L1 + QString::number(n);
    std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData());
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
