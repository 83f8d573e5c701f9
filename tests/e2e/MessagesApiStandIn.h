#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A loopback stand-in for the Anthropic Messages API, enough for the real Claude Code CLI to hold a chat:
// it listens on 127.0.0.1 (a free port), answers POST /v1/messages with a streamed reply (server-sent events)
// or a plain JSON reply, and token counts with a fixed figure. What each request gets is up to a script, so a
// test decides when Claude Code is asked to run a tool and what it says after.
//
// Point the CLI at it with ANTHROPIC_BASE_URL=baseUrl() and any ANTHROPIC_API_KEY.
class MessagesApiStandIn
{
public:
    // A tool call the reply asks Claude Code to make.
    struct ToolUse
    {
        QString id; // made up when empty
        QString name;
        QJsonObject input;
    };

    // One assistant turn: some text, then optionally one tool call (stop reason "tool_use").
    struct Turn
    {
        QString text;
        std::optional<ToolUse> tool;
    };

    // Decides the turn for one request body (the parsed JSON of POST /v1/messages).
    using Script = std::function<Turn(const QJsonObject& request)>;

    // Asks for `command` through the Bash tool, then, once the request carries that call's tool result,
    // answers `reply`. Requests that offer no Bash tool (side questions of the client) get `reply` too.
    static Script bashThenReply(const QString& command, const QString& reply);
    // Answers every request with `reply`.
    static Script replyOnly(const QString& reply);

    // The tool result blocks of a request, in message order.
    static QList<QJsonObject> toolResults(const QJsonObject& request);

    explicit MessagesApiStandIn(Script script);
    ~MessagesApiStandIn(); // stops

    MessagesApiStandIn(const MessagesApiStandIn&) = delete;
    MessagesApiStandIn& operator=(const MessagesApiStandIn&) = delete;

    // Listens on a free loopback port; false when that fails.
    bool start();
    void stop();

    quint16 port() const { return m_port; }
    QString baseUrl() const;

    void setScript(Script script);
    // Every message request received so far, in arrival order.
    QList<QJsonObject> requests() const;

private:
    void acceptLoop();
    void serve(int fd);
    QByteArray respond(const QByteArray& method, const QByteArray& path, const QByteArray& body);
    QByteArray messageReply(const QJsonObject& request);

    mutable std::mutex m_lock;
    Script m_script;
    QList<QJsonObject> m_requests;
    int m_nextId = 1;

    int m_listenFD = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{ false };
    std::thread m_acceptThread;
    std::vector<std::thread> m_connections;
    std::vector<int> m_openFDs;
};
