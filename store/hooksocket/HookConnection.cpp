#include "store/hooksocket/HookConnection.h"

#include <cerrno>
#include <new>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

HookConnection::HookConnection(int fd)
    : m_fd(fd)
{
}

void HookConnection::close()
{
    std::lock_guard guard(m_lock);
    if (m_fd < 0 || m_finished)
        return;
    m_finished = true;
    endLocked();
}

void HookConnection::watch(std::function<void()> onGone)
{
    int fd = -1;
    {
        std::lock_guard guard(m_lock);
        // One watcher per connection: a second one would close the descriptor under the first.
        if (m_fd < 0 || m_finished || m_watched)
            return;
        m_watched = true;
        m_onGone = std::move(onGone);
        fd = m_fd;
    }
    try {
        std::thread([self = shared_from_this(), fd] { self->watchUntilGone(fd); }).detach();
    } catch (const std::exception&) {
        // No watcher after all (no thread, or no memory for one): undo the mark, or close and reply would
        // only shut the socket down and its descriptor would never be closed. One that ended meanwhile was
        // left for the watcher to close.
        std::lock_guard guard(m_lock);
        m_watched = false;
        m_onGone = nullptr;
        if (m_finished && m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
}

void HookConnection::watchUntilGone(int fd)
{
    // While watched nobody else closes the descriptor (close and reply only shut it down), so it stays valid
    // here until this thread closes it.
    char byte = 0;
    for (;;) {
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got > 0)
            continue;
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    std::function<void()> onGone;
    bool wasFinished = false;
    {
        std::lock_guard guard(m_lock);
        wasFinished = m_finished;
        m_finished = true;
        ::close(fd);
        m_fd = -1;
        onGone = std::move(m_onGone);
        m_onGone = nullptr;
    }
    // Called without the lock, so the callback may use this connection. Out of memory there must not end
    // the program from this thread.
    if (!wasFinished && onGone) {
        try {
            onGone();
        } catch (const std::bad_alloc&) {
        }
    }
}

bool HookConnection::reply(const QString& text)
{
    std::lock_guard guard(m_lock);
    if (m_fd < 0 || m_finished)
        return false;
    const QByteArray bytes = text.toUtf8() + '\n';
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a hook that has gone away yields EPIPE here instead of killing the process.
        const ssize_t wrote
            = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break; // also the send time-out of a hook that stopped reading
        sent += wrote;
    }
    m_finished = true;
    endLocked();
    return sent == bytes.size();
}

bool HookConnection::canAnswer() const
{
    std::lock_guard guard(m_lock);
    return m_fd >= 0 && !m_finished;
}

void HookConnection::endLocked()
{
    if (m_watched) {
        // Closing would not wake the watcher blocked in recv, and its descriptor number could be reused under
        // it; shutting down ends its recv, and it closes the descriptor itself.
        ::shutdown(m_fd, SHUT_RDWR);
        return;
    }
    ::close(m_fd);
    m_fd = -1;
}
