#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// The baseline hook socket of the benchmarks: one thread that accepts, reads to the newline and closes,
// without parsing, threads per connection or any of the server's checks.
namespace BareSocketServer {

inline sockaddr_un addressOf(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return address;
}

// Listens at `path` (its descriptor in `listenFD`); the thread ends once the descriptor is shut down.
inline std::thread start(const QString& path, int& listenFD)
{
    const sockaddr_un address = addressOf(path);
    listenFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listenFD, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listenFD, 32) != 0)
        std::abort();
    return std::thread([fd = listenFD] {
        char buffer[65536];
        for (;;) {
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            for (;;) {
                const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
                if (got <= 0 || std::memchr(buffer, '\n', size_t(got)))
                    break;
            }
            ::close(connection);
        }
    });
}

} // namespace BareSocketServer
