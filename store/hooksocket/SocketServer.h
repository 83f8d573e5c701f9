#pragma once

#include "store/hooksocket/ByteBudget.h"

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sys/types.h>
#include <thread>

class HookConnection;

// The hook socket: a Unix stream socket on which every hook run sends one JSON object. One accept thread, one
// thread per connection; each well-formed message is handed with its connection to `onMessage` on that
// connection's thread. Held as std::shared_ptr: the connection threads hold the server weakly, and stop()
// (also run by the destructor) ends the accept thread.
class SocketServer : public std::enable_shared_from_this<SocketServer>
{
public:
    using MessageHandler
        = std::function<void(const QJsonObject& message, const std::shared_ptr<HookConnection>& connection)>;

    // Why start() failed: an errno value, or the state folder that could not be made.
    struct Error
    {
        int code = 0; // errno value; 0 for a folder failure that has none
        QString folder; // set when the socket's folder could not be created or made private
        QString text() const;
    };

    // What a connection may take before it has sent its message.
    struct Limits
    {
        // Long enough for any hook to write its envelope; a peer that has not sent a whole message by then is
        // closed unanswered. A held request, whose message has arrived, waits as long as it is held.
        std::chrono::milliseconds firstMessage;
        // Bytes held for messages still being read, across all connections; a connection that would take
        // more is closed unanswered. The default, 64 MiB, holds eight messages at the cap (8 MiB).
        qsizetype heldBytes;
    };
    static Limits defaultLimits();

    SocketServer(QString path, MessageHandler onMessage);
    ~SocketServer(); // stop()

    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Creates the socket file and starts accepting; returns once the socket listens. A socket left at the
    // path by an earlier or another running instance is replaced; any other file there is left alone (an
    // error). EALREADY while already listening; after stop() it starts afresh.
    std::optional<Error> start();

    // For termination: closes the listening socket, waits for the accept thread to end, and removes the
    // socket file if it is still the one this server bound (a newer instance may have replaced it). It also
    // waits for handlers already running and lets no later one begin, so that what `onMessage` reaches may
    // go once stop() returns; `onMessage` must therefore not wait for the thread that calls stop().
    void stop();

    // Before start() (tests use short limits).
    void setLimits(const Limits& limits);

    QString path() const { return m_path; }
    int listenFD() const { return m_listenFD; }

    // Whether the process at the other end of the connected socket `fd` runs as `uid`.
    static bool peerIsUser(int fd, uid_t uid);

private:
    void acceptLoop(std::weak_ptr<SocketServer> server, int listenFD);
    bool pauseUnlessStopping(); // false when stop() has begun
    void serve(int fd);
    std::optional<QJsonObject> readMessage(int fd);

    QString m_path;
    MessageHandler m_onMessage;
    Limits m_limits = defaultLimits();
    ByteBudget m_heldBytes{ m_limits.heldBytes };
    int m_listenFD = -1;
    std::thread m_acceptThread; // joined by stop(), so it may use this object
    std::mutex m_stopLock;
    std::condition_variable m_stopWake;
    bool m_stopping = false;
    // Held shared while `onMessage` runs and exclusively by start() and stop() to open or close the way to
    // it.
    std::shared_mutex m_handlerLock;
    bool m_handing = false; // guarded by m_handlerLock
    bool m_bound = false;
    dev_t m_boundDevice = 0;
    ino_t m_boundInode = 0;
};
