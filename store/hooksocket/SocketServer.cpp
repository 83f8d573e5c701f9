#include "store/hooksocket/SocketServer.h"

#include "platform/FreeMemory.h"
#include "platform/Paths.h"
#include "store/hooksocket/FrameReader.h"
#include "store/hooksocket/HookConnection.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int backlog = 32;
constexpr auto acceptRetryPause = std::chrono::milliseconds(200);
// A hook that stops reading must not hold a reply (and the lock around it) for ever.
constexpr timeval sendTimeout{ 5, 0 };
constexpr auto firstMessageTimeout = std::chrono::seconds(10);
constexpr qsizetype heldBytesLimit = 64 * 1024 * 1024;

// Waits until `fd` has bytes, has ended or has failed; false when the deadline passes first.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable{ fd, POLLIN, 0 };
        const int ready = ::poll(&readable, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready != 0; // an error shows in the next read
    }
}

} // namespace

QString SocketServer::Error::text() const
{
    const QString reason
        = code != 0 ? QString::fromStdString(std::generic_category().message(code)) : QString();
    if (folder.isEmpty())
        return reason;
    const QString failed = "couldn't create the private folder "_L1 + folder;
    return reason.isEmpty() ? failed : failed + ": "_L1 + reason;
}

SocketServer::Limits SocketServer::defaultLimits()
{
    return { firstMessageTimeout, heldBytesLimit };
}

void SocketServer::setLimits(const Limits& limits)
{
    m_limits = limits;
    m_heldBytes.setLimit(limits.heldBytes);
}

SocketServer::SocketServer(QString path, MessageHandler onMessage)
    : m_path(std::move(path))
    , m_onMessage(std::move(onMessage))
{
}

SocketServer::~SocketServer()
{
    stop();
}

std::optional<SocketServer::Error> SocketServer::start()
{
    // Writes to a hook that has gone away must fail with EPIPE rather than end the process; sends use
    // MSG_NOSIGNAL, and this covers every other writer in the process too.
    ::signal(SIGPIPE, SIG_IGN);
    // Messages of up to 8 MiB, many at once, must not leave their memory in the process once they are done.
    FreeMemory::keepLargeBlocksApart();

    // A second start while listening would replace a running accept thread; after a failed start or a stop,
    // what is left of the earlier attempt goes first.
    if (m_acceptThread.joinable())
        return Error{ EALREADY, {} };
    stop();

    const QString folder = QFileInfo(m_path).path();
    if (!Paths::makePrivateDir(folder))
        return Error{ errno, folder };

    const QByteArray native = QFile::encodeName(m_path);
    struct stat existing
    {
    };
    // Only a socket is replaced (left by an earlier run or another instance); anything else makes bind fail.
    if (::lstat(native.constData(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        ::unlink(native.constData());

    m_listenFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFD < 0)
        return Error{ errno, {} };

    sockaddr_un address{};
    if (size_t(native.size()) >= sizeof(address.sun_path))
        return Error{ ENAMETOOLONG, {} };
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));

    // The file is created private, so no other user can connect before the mode is set.
    const mode_t previousMask = ::umask(077);
    const int bound = ::bind(m_listenFD, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(previousMask);
    if (bound != 0)
        return Error{ bindError != 0 ? bindError : EIO, {} };

    ::chmod(native.constData(), 0600);
    struct stat ours
    {
    };
    if (::lstat(native.constData(), &ours) == 0) {
        m_bound = true;
        m_boundDevice = ours.st_dev;
        m_boundInode = ours.st_ino;
    }

    if (::listen(m_listenFD, backlog) != 0)
        return Error{ errno, {} };

    {
        std::lock_guard guard(m_stopLock);
        m_stopping = false;
    }
    {
        const std::unique_lock opening(m_handlerLock);
        m_handing = true;
    }
    try {
        m_acceptThread = std::thread(&SocketServer::acceptLoop, this, weak_from_this(), m_listenFD);
    } catch (const std::system_error&) {
        return Error{ EAGAIN, {} };
    }
    return std::nullopt;
}

void SocketServer::stop()
{
    if (m_listenFD >= 0) {
        // Closing alone would not wake the accept thread; shutting down makes its accept fail. With no
        // descriptor free accept fails with EMFILE instead, shut down or not, and the loop pauses: the flag
        // ends that pause. It is joined before the descriptor is closed, so it never accepts on a reused
        // descriptor number.
        {
            std::lock_guard guard(m_stopLock);
            m_stopping = true;
        }
        m_stopWake.notify_all();
        ::shutdown(m_listenFD, SHUT_RDWR);
        if (m_acceptThread.joinable())
            m_acceptThread.join();
        ::close(m_listenFD);
        m_listenFD = -1;
    }
    {
        // After the accept thread, so that no newly accepted connection keeps this waiting.
        const std::unique_lock closing(m_handlerLock);
        m_handing = false;
    }
    if (m_bound) {
        m_bound = false;
        const QByteArray native = QFile::encodeName(m_path);
        struct stat current
        {
        };
        if (::lstat(native.constData(), &current) == 0 && current.st_dev == m_boundDevice
            && current.st_ino == m_boundInode)
            ::unlink(native.constData());
    }
}

bool SocketServer::peerIsUser(int fd, uid_t uid)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return false;
    return credentials.uid == uid;
}

void SocketServer::acceptLoop(std::weak_ptr<SocketServer> server, int listenFD)
{
    for (;;) {
        const int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EBADF || error == EINVAL)
                return;
            if (error != EINTR && error != ECONNABORTED && !pauseUnlessStopping())
                return;
            continue;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
        try {
            std::thread([server, fd] {
                if (const std::shared_ptr<SocketServer> alive = server.lock())
                    alive->serve(fd);
                else
                    ::close(fd);
            }).detach();
        } catch (const std::exception&) { // no thread (or no memory for one)
            ::close(fd); // nothing to serve it: the hook reads end of stream
        }
    }
}

bool SocketServer::pauseUnlessStopping()
{
    // EMFILE and the like: a descriptor may come free in a moment.
    std::unique_lock guard(m_stopLock);
    return !m_stopWake.wait_for(guard, acceptRetryPause, [this] { return m_stopping; });
}

void SocketServer::serve(int fd)
{
    // Another user's process gets nothing: not even the intake sees its message.
    if (!peerIsUser(fd, ::geteuid())) {
        ::close(fd);
        return;
    }

    std::shared_ptr<HookConnection> connection;
    try {
        const std::optional<QJsonObject> message = readMessage(fd);
        connection = std::make_shared<HookConnection>(fd);
        const std::shared_lock handing(m_handlerLock);
        if (message && m_handing)
            m_onMessage(*message, connection);
        else
            connection->close();
    } catch (const std::bad_alloc&) {
        // No memory for this message (or for the intake's work on it): this hook gets no answer, and the
        // program and the other connections go on.
        if (connection)
            connection->close();
        else
            ::close(fd);
    }
}

std::optional<QJsonObject> SocketServer::readMessage(int fd)
{
    // One deadline for the whole message, so that neither silence nor a trickle of bytes holds the thread.
    const auto deadline = std::chrono::steady_clock::now() + m_limits.firstMessage;
    ByteBudget::Share share(m_heldBytes);
    FrameReader reader;
    QByteArray chunk(FrameReader::chunkSize, Qt::Uninitialized);
    for (;;) {
        // Bytes that are already there are taken without waiting; poll only when there are none yet.
        const ssize_t got = ::recv(fd, chunk.data(), size_t(chunk.size()), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReadable(fd, deadline))
                return std::nullopt;
            continue;
        }
        if (got <= 0)
            break;
        const qsizetype growth = reader.growthFor(got);
        if (growth > 0 && !share.take(growth))
            return std::nullopt; // all connections together hold as much as they may
        if (reader.feed(QByteArrayView(chunk.constData(), got)))
            break;
    }
    return FrameReader::parse(reader.buffer());
}
