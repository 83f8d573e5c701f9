#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// One accepted hook connection: answered once, closed unanswered, or watched for the hook process going away.
// Always held as std::shared_ptr (the watcher thread keeps one). Every operation may be called from any
// thread.
//
// Releasing the object does not close the socket: whoever takes a connection must answer or close it, or the
// hook waits for an answer until Claude Code gives up on it.
class HookConnection : public std::enable_shared_from_this<HookConnection>
{
public:
    // `fd` -1 makes a placeholder that has no socket: nothing is ever written and onGone is never called.
    explicit HookConnection(int fd);

    HookConnection(const HookConnection&) = delete;
    HookConnection& operator=(const HookConnection&) = delete;

    // Ends the connection without an answer; harmless when it has already ended.
    void close();

    // Starts a thread that waits for the peer to end the connection and then calls `onGone` there, once,
    // unless the connection was answered or closed here first. Does nothing on an ended connection or one
    // that is already watched.
    void watch(std::function<void()> onGone);

    // Writes `text` and a newline, then ends the connection; true when every byte went out.
    bool reply(const QString& text);

    // Has a socket and has not ended yet.
    bool canAnswer() const;

private:
    void watchUntilGone(int fd);
    void endLocked(); // shuts down while watched (the watcher closes), closes otherwise

    mutable std::mutex m_lock;
    int m_fd;
    bool m_finished = false;
    bool m_watched = false;
    std::function<void()> m_onGone;
};
