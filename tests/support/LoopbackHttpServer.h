#pragma once

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests, run by the test's own event loop. Each path
// answers with a scripted response, which may arrive slowly, stall, or break off.
class LoopbackHttpServer : public QObject
{
public:
    struct Response
    {
        QByteArray body;
        int status = 200;
        qint64 contentLength
            = -1; // the Content-Length sent; -1: the body's size; -2: none, the body ends at close
        qint64 cutAfter = -1; // close the connection after this many bytes of the body
        int chunk = 0; // send the body in pieces of this size...
        int pause = 0; // ...this many milliseconds apart
        qint64 stallAt = -1; // after this many bytes, pause `stall` milliseconds once
        int stall = 0;
    };

    LoopbackHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    void route(const QString& path, Response response)
    {
        m_routes.insert(path.toUtf8(), std::move(response));
    }
    int requests(const QString& path) const { return m_requests.value(path.toUtf8()); }

private:
    void serve(QTcpSocket* socket)
    {
        socket->setParent(this);
        auto* request = new QByteArray;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, request] {
            delete request;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n") || request->startsWith("done"))
                return;
            const QByteArray path = request->split(' ').value(1);
            *request = "done";
            ++m_requests[path];
            Response response = m_routes.value(path, Response{ "not found", 404 });
            const qint64 length
                = response.contentLength == -1 ? response.body.size() : response.contentLength;
            const QByteArray lengthHeader
                = length >= 0 ? "Content-Length: " + QByteArray::number(length) + "\r\n" : QByteArray();
            socket->write("HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n" + lengthHeader
                + "Connection: close\r\n\r\n");
            send(socket, std::move(response), 0);
        });
    }

    void send(QPointer<QTcpSocket> socket, Response response, qint64 sent)
    {
        if (!socket)
            return;
        const qint64 end = response.cutAfter >= 0 ? std::min<qint64>(response.cutAfter, response.body.size())
                                                  : response.body.size();
        qint64 next = response.chunk > 0 ? std::min<qint64>(sent + response.chunk, end) : end;
        if (response.stallAt >= 0 && sent < response.stallAt)
            next = std::min(next, response.stallAt);
        socket->write(response.body.mid(sent, next - sent));
        if (next >= end) {
            socket->flush();
            socket->disconnectFromHost();
            return;
        }
        const int wait = response.stallAt == next ? response.stall : response.pause;
        QTimer::singleShot(wait, socket, [this, socket, response, next] { send(socket, response, next); });
    }

    QTcpServer m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QByteArray, int> m_requests;
};
