#pragma once

#include "store/hooksocket/HookConnection.h"
#include "store/hooksocket/SocketServer.h"

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QString>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Real Unix-socket clients and a thread-safe record of what a server handed to its message callback.
namespace SocketTest {

using namespace std::chrono_literals;

// A connected client socket, closed on destruction.
class Client
{
public:
    explicit Client(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        sockaddr_un address{};
        if (size_t(native.size()) >= sizeof(address.sun_path))
            return;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Writes everything it can; false when the server stopped taking bytes.
    bool send(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t wrote
                = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            sent += wrote;
        }
        return true;
    }

    void endWriting() { ::shutdown(m_fd, SHUT_WR); }

    // Reads until the server ends the stream (or resets it); none when that does not happen within `limit`.
    std::optional<QByteArray> readToEnd(std::chrono::milliseconds limit = 10s)
    {
        QByteArray all;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd ready{ m_fd, POLLIN, 0 };
            if (::poll(&ready, 1, int(left.count())) <= 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got > 0) {
                all.append(buffer, got);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return all; // end of stream, or reset by a server that stopped reading
        }
    }

    // True when nothing arrives and the stream stays open for `quiet`.
    bool staysOpen(std::chrono::milliseconds quiet)
    {
        pollfd ready{ m_fd, POLLIN, 0 };
        return ::poll(&ready, 1, int(quiet.count())) == 0;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// What a server received, in arrival order; the connections are kept open unless the handler closes them.
class Recorder
{
public:
    struct Entry
    {
        QJsonObject message;
        std::shared_ptr<HookConnection> connection;
        std::thread::id thread;
    };

    // `closeAtOnce`: end every connection unanswered right after recording it, as the intake does for
    // messages that need no answer.
    SocketServer::MessageHandler handler(bool closeAtOnce = false)
    {
        return [this, closeAtOnce](
                   const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
            {
                std::lock_guard guard(m_lock);
                m_entries.push_back({ message, connection, std::this_thread::get_id() });
                m_changed.notify_all();
            }
            if (closeAtOnce)
                connection->close();
        };
    }

    bool waitFor(size_t count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_entries.size() >= count; });
    }

    size_t count()
    {
        std::lock_guard guard(m_lock);
        return m_entries.size();
    }

    Entry at(size_t index)
    {
        std::lock_guard guard(m_lock);
        return m_entries.at(index);
    }

    void closeAll()
    {
        std::lock_guard guard(m_lock);
        for (const Entry& entry : m_entries)
            entry.connection->close();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// Counts calls of a gone-callback and the threads they ran on.
class GoneCounter
{
public:
    std::function<void()> callback()
    {
        return [this] {
            std::lock_guard guard(m_lock);
            ++m_calls;
            m_thread = std::this_thread::get_id();
            m_changed.notify_all();
        };
    }

    bool waitFor(int calls, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_calls >= calls; });
    }

    int calls()
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }

    std::thread::id thread()
    {
        std::lock_guard guard(m_lock);
        return m_thread;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_calls = 0;
    std::thread::id m_thread;
};

} // namespace SocketTest
