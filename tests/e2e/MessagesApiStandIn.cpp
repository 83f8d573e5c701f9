#include "MessagesApiStandIn.h"

#include <QJsonDocument>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        sent += wrote;
    }
    return true;
}

// Reads from `fd` into `buffer` until it holds at least `size` bytes; false at end of stream.
bool fill(int fd, QByteArray& buffer, qsizetype size)
{
    char chunk[16384];
    while (buffer.size() < size) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer.append(chunk, got);
    }
    return true;
}

// Reads until `buffer` contains `marker`; its index, or -1 at end of stream.
qsizetype fillUntil(int fd, QByteArray& buffer, const QByteArray& marker, qsizetype from = 0)
{
    for (;;) {
        const qsizetype at = buffer.indexOf(marker, from);
        if (at >= 0)
            return at;
        if (!fill(fd, buffer, buffer.size() + 1))
            return -1;
    }
}

QByteArray event(const char* name, const QJsonObject& data)
{
    return "event: " + QByteArray(name) + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact)
        + "\n\n";
}

QByteArray httpResponse(int status, const QByteArray& type, const QByteArray& body)
{
    const QByteArray reason = status == 200 ? "OK" : "Not Found";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

bool offersTool(const QJsonObject& request, const QString& name)
{
    for (const QJsonValue& tool : request.value("tools"_L1).toArray())
        if (tool.toObject().value("name"_L1).toString() == name)
            return true;
    return false;
}

} // namespace

MessagesApiStandIn::Script MessagesApiStandIn::bashThenReply(const QString& command, const QString& reply)
{
    return [command, reply](const QJsonObject& request) {
        if (!offersTool(request, u"Bash"_s) || !toolResults(request).isEmpty())
            return Turn{ reply, std::nullopt };
        const QJsonObject input{ { "command"_L1, command },
            { "description"_L1, u"Run the requested command"_s } };
        return Turn{ QString(), ToolUse{ QString(), u"Bash"_s, input } };
    };
}

MessagesApiStandIn::Script MessagesApiStandIn::replyOnly(const QString& reply)
{
    return [reply](const QJsonObject&) { return Turn{ reply, std::nullopt }; };
}

QList<QJsonObject> MessagesApiStandIn::toolResults(const QJsonObject& request)
{
    QList<QJsonObject> results;
    for (const QJsonValue& message : request.value("messages"_L1).toArray())
        for (const QJsonValue& block : message.toObject().value("content"_L1).toArray())
            if (block.toObject().value("type"_L1).toString() == "tool_result"_L1)
                results.append(block.toObject());
    return results;
}

MessagesApiStandIn::MessagesApiStandIn(Script script)
    : m_script(std::move(script))
{
}

MessagesApiStandIn::~MessagesApiStandIn()
{
    stop();
}

bool MessagesApiStandIn::start()
{
    m_listenFD = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFD < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listenFD, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listenFD, 64) != 0
        || ::getsockname(m_listenFD, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listenFD);
        m_listenFD = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void MessagesApiStandIn::stop()
{
    if (m_listenFD < 0)
        return;
    m_stopping = true;
    ::shutdown(m_listenFD, SHUT_RDWR);
    m_acceptThread.join();
    ::close(m_listenFD);
    m_listenFD = -1;
    std::vector<std::thread> connections;
    {
        const std::lock_guard lock(m_lock);
        for (const int fd : m_openFDs)
            ::shutdown(fd, SHUT_RDWR);
        connections.swap(m_connections);
    }
    for (std::thread& thread : connections)
        thread.join();
}

QString MessagesApiStandIn::baseUrl() const
{
    return u"http://127.0.0.1:%1"_s.arg(m_port);
}

void MessagesApiStandIn::setScript(Script script)
{
    const std::lock_guard lock(m_lock);
    m_script = std::move(script);
}

QList<QJsonObject> MessagesApiStandIn::requests() const
{
    const std::lock_guard lock(m_lock);
    return m_requests;
}

void MessagesApiStandIn::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const std::lock_guard lock(m_lock);
        m_openFDs.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

void MessagesApiStandIn::serve(int fd)
{
    QByteArray buffer;
    const qsizetype headEnd = fillUntil(fd, buffer, "\r\n\r\n");
    if (headEnd >= 0) {
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        qsizetype length = 0;
        bool chunked = false;
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                chunked = true;
        }
        QByteArray body;
        qsizetype at = headEnd + 4;
        bool whole = true;
        if (chunked) {
            for (;;) {
                const qsizetype lineEnd = fillUntil(fd, buffer, "\r\n", at);
                if (lineEnd < 0) {
                    whole = false;
                    break;
                }
                const qsizetype size
                    = buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(nullptr, 16);
                at = lineEnd + 2;
                if (!fill(fd, buffer, at + size + 2)) {
                    whole = false;
                    break;
                }
                if (size == 0)
                    break;
                body += buffer.mid(at, size);
                at += size + 2;
            }
        } else {
            whole = fill(fd, buffer, at + length);
            body = buffer.mid(at, length);
        }
        if (whole)
            sendAll(fd, respond(requestLine.value(0), requestLine.value(1), body));
    }
    const std::lock_guard lock(m_lock);
    std::erase(m_openFDs, fd);
    ::close(fd);
}

QByteArray MessagesApiStandIn::respond(
    const QByteArray& method, const QByteArray& path, const QByteArray& body)
{
    const QByteArray route = path.split('?').value(0);
    if (method == "POST" && route == "/v1/messages/count_tokens")
        return httpResponse(200, "application/json", R"({"input_tokens":12})");
    if (method == "POST" && route == "/v1/messages")
        return messageReply(QJsonDocument::fromJson(body).object());
    return httpResponse(404, "application/json",
        R"({"type":"error","error":{"type":"not_found_error","message":"not here"}})");
}

QByteArray MessagesApiStandIn::messageReply(const QJsonObject& request)
{
    Turn turn;
    QString messageID;
    QString toolID;
    {
        const std::lock_guard lock(m_lock);
        m_requests.append(request);
        turn = m_script(request);
        messageID = u"msg_standin_%1"_s.arg(m_nextId);
        toolID = u"toolu_standin_%1"_s.arg(m_nextId);
        ++m_nextId;
    }
    if (turn.tool && turn.tool->id.isEmpty())
        turn.tool->id = toolID;

    QJsonArray content;
    if (!turn.text.isEmpty())
        content.append(QJsonObject{ { "type"_L1, "text"_L1 }, { "text"_L1, turn.text } });
    if (turn.tool)
        content.append(QJsonObject{ { "type"_L1, "tool_use"_L1 }, { "id"_L1, turn.tool->id },
            { "name"_L1, turn.tool->name }, { "input"_L1, turn.tool->input } });
    const QString stopReason = turn.tool ? u"tool_use"_s : u"end_turn"_s;
    const QJsonObject usage{ { "input_tokens"_L1, 12 }, { "output_tokens"_L1, 8 } };
    const QJsonObject message{ { "id"_L1, messageID }, { "type"_L1, "message"_L1 },
        { "role"_L1, "assistant"_L1 }, { "model"_L1, request.value("model"_L1) },
        { "stop_sequence"_L1, QJsonValue::Null } };

    if (!request.value("stream"_L1).toBool()) {
        QJsonObject whole = message;
        whole.insert("content"_L1, content);
        whole.insert("stop_reason"_L1, stopReason);
        whole.insert("usage"_L1, usage);
        return httpResponse(200, "application/json", QJsonDocument(whole).toJson(QJsonDocument::Compact));
    }

    QJsonObject start = message;
    start.insert("content"_L1, QJsonArray());
    start.insert("stop_reason"_L1, QJsonValue::Null);
    start.insert("usage"_L1, QJsonObject{ { "input_tokens"_L1, 12 }, { "output_tokens"_L1, 1 } });
    QByteArray stream
        = event("message_start", { { "type"_L1, "message_start"_L1 }, { "message"_L1, start } });
    for (qsizetype index = 0; index < content.size(); ++index) {
        const QJsonObject block = content.at(index).toObject();
        QJsonObject opening = block;
        QJsonObject delta;
        if (block.value("type"_L1) == "text"_L1) {
            opening.insert("text"_L1, QString());
            delta = { { "type"_L1, "text_delta"_L1 }, { "text"_L1, block.value("text"_L1) } };
        } else {
            opening.insert("input"_L1, QJsonObject());
            delta = { { "type"_L1, "input_json_delta"_L1 },
                { "partial_json"_L1,
                    QString::fromUtf8(
                        QJsonDocument(block.value("input"_L1).toObject()).toJson(QJsonDocument::Compact)) } };
        }
        stream += event("content_block_start",
            { { "type"_L1, "content_block_start"_L1 }, { "index"_L1, index },
                { "content_block"_L1, opening } });
        stream += event("content_block_delta",
            { { "type"_L1, "content_block_delta"_L1 }, { "index"_L1, index }, { "delta"_L1, delta } });
        stream
            += event("content_block_stop", { { "type"_L1, "content_block_stop"_L1 }, { "index"_L1, index } });
    }
    stream += event("message_delta",
        { { "type"_L1, "message_delta"_L1 },
            { "delta"_L1,
                QJsonObject{ { "stop_reason"_L1, stopReason }, { "stop_sequence"_L1, QJsonValue::Null } } },
            { "usage"_L1, QJsonObject{ { "output_tokens"_L1, 8 } } } });
    stream += event("message_stop", { { "type"_L1, "message_stop"_L1 } });
    return httpResponse(200, "text/event-stream", stream);
}
