#include "TestSupport.h"
#include "support/SocketTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <future>
#include <linux/sockios.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

// A path of exactly `length` bytes inside `folder`.
QString pathOfLength(const QString& folder, qsizetype length)
{
    const QString base = folder + u'/';
    return base + QString(length - base.size(), u's');
}

// A hook's message goes in, and the connection ends without an answer.
bool answersHooks(const QString& path)
{
    SocketTest::Client hook(path);
    return hook.send("{\"event\":\"Stop\"}\n") && hook.readToEnd() == std::optional<QByteArray>(QByteArray());
}

// Waits until the server has read every byte `hook` sent.
bool allRead(const SocketTest::Client& hook)
{
    for (int i = 0; i < 1000; ++i) {
        int unread = 0;
        if (::ioctl(hook.fd(), SIOCOUTQ, &unread) != 0)
            return false;
        if (unread == 0)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

qsizetype residentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

} // namespace

class TestSocketServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void listensPrivately()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(u"data/Morvane"_s);
        SocketTest::Recorder recorder;
        const auto server = std::make_shared<SocketServer>(folder + u"/agent.sock"_s, recorder.handler(true));
        QCOMPARE(server->listenFD(), -1);
        QVERIFY(!server->start());
        QVERIFY(server->listenFD() >= 0);
        QVERIFY(S_ISDIR(modeOf(folder)));
        QCOMPARE(modeOf(folder) & 07777, mode_t(0700));
        QVERIFY(S_ISSOCK(modeOf(server->path())));
        QCOMPARE(modeOf(server->path()) & 07777, mode_t(0600));

        SocketTest::Client hook(server->path());
        QVERIFY(hook.send(R"({"event":"Stop","payload":{"session_id":"a"}})"
                          "\n"));
        QCOMPARE(hook.readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(recorder.waitFor(1));
        const auto entry = recorder.at(0);
        QCOMPARE(entry.message.value(u"event"_s).toString(), u"Stop"_s);
        QVERIFY(entry.thread != std::this_thread::get_id());

        server->stop();
        QCOMPARE(server->listenFD(), -1);
        QVERIFY(!QFile::exists(server->path()));
        QVERIFY(!SocketTest::Client(server->path()).connected());
        server->stop(); // twice is harmless
    }

    void messageEndedByTheStream()
    {
        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const auto server
            = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), recorder.handler(true));
        QVERIFY(!server->start());
        SocketTest::Client hook(server->path());
        QVERIFY(hook.send("{\n  \"event\": \"SessionEnd\"\n}"));
        hook.endWriting();
        QCOMPARE(hook.readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(recorder.waitFor(1));
        QCOMPARE(recorder.at(0).message.value(u"event"_s).toString(), u"SessionEnd"_s);
    }

    void pathLength_data()
    {
        QTest::addColumn<int>("extra"); // bytes beyond the longest path the address can hold
        QTest::addColumn<int>("error");
        QTest::newRow("longest that fits") << 0 << 0;
        QTest::newRow("one byte too long") << 1 << ENAMETOOLONG;
        QTest::newRow("far too long") << 40 << ENAMETOOLONG;
    }

    void pathLength()
    {
        QFETCH(int, extra);
        QFETCH(int, error);
        QTemporaryDir home;
        const qsizetype longest = qsizetype(sizeof(sockaddr_un::sun_path)) - 1; // room for the final zero
        const auto server
            = std::make_shared<SocketServer>(pathOfLength(home.path(), longest + extra), nullptr);
        QCOMPARE(server->path().size(), longest + extra);
        const std::optional<SocketServer::Error> failed = server->start();
        QCOMPARE(failed ? failed->code : 0, error);
        if (failed)
            QCOMPARE(failed->text(), u"File name too long"_s);
        else
            QVERIFY(SocketTest::Client(server->path()).connected());
    }

    void folderThatCannotBeMade()
    {
        QTemporaryDir home;
        QFile blocker(home.filePath(u"data"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString folder = home.filePath(u"data/Morvane"_s);
        const auto server = std::make_shared<SocketServer>(folder + u"/agent.sock"_s, nullptr);
        const std::optional<SocketServer::Error> failed = server->start();
        QVERIFY(failed);
        QCOMPARE(failed->folder, folder);
        QVERIFY(failed->text().startsWith(u"couldn't create the private folder "_s + folder));
        QCOMPARE(server->listenFD(), -1);
    }

    // A state folder that is not a private folder of ours is refused with the reason, and nothing in it or
    // behind it is touched.
    void refusedFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("symbolic link to a folder") << u"link"_s << ENOTDIR;
        QTest::newRow("folder of another user") << u"foreign"_s << EPERM;
    }

    void refusedFolder()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        if (kind == u"foreign"_s && ::geteuid() != 0)
            QSKIP("needs root to give a folder away");
        QTemporaryDir home;
        const QString folder = home.filePath(u"Morvane"_s);
        const QString target = home.filePath(u"target"_s);
        QVERIFY(QDir().mkpath(target));
        if (kind == u"link"_s) {
            QVERIFY(QFile::link(target, folder));
        } else {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        }
        const QString inside = (kind == u"link"_s ? target : folder) + u"/agent.sock"_s;
        QVERIFY(QDir().mkpath(inside)); // stands in for a socket left there; must survive

        errno = EEXIST; // a stale value must not be reported
        const auto server = std::make_shared<SocketServer>(folder + u"/agent.sock"_s, nullptr);
        const std::optional<SocketServer::Error> failed = server->start();
        QVERIFY(failed);
        QCOMPARE(failed->code, error);
        QCOMPARE(failed->folder, folder);
        QCOMPARE(failed->text(),
            u"couldn't create the private folder "_s + folder + u": "_s
                + QString::fromStdString(std::generic_category().message(error)));
        QCOMPARE(server->listenFD(), -1);
        QVERIFY(QFileInfo(inside).isDir());
    }

    void secondStart()
    {
        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const auto server
            = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), recorder.handler(true));
        QVERIFY(!server->start());
        const int listening = server->listenFD();
        const std::optional<SocketServer::Error> again = server->start();
        QVERIFY(again);
        QCOMPARE(again->code, EALREADY);
        QCOMPARE(server->listenFD(), listening);
        QVERIFY(answersHooks(server->path()));

        server->stop();
        QVERIFY(!server->start()); // after a stop it listens afresh
        QVERIFY(answersHooks(server->path()));
        QVERIFY(recorder.waitFor(2));
    }

    void otherFileAtThePathIsKept()
    {
        QTemporaryDir home;
        const QString path = home.filePath(u"Morvane/agent.sock"_s);
        QVERIFY(QDir().mkpath(home.filePath(u"Morvane"_s)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();

        const auto server = std::make_shared<SocketServer>(path, nullptr);
        const std::optional<SocketServer::Error> failed = server->start();
        QVERIFY(failed);
        QCOMPARE(failed->code, EADDRINUSE);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        server->stop(); // the descriptor made before the failure goes; the file stays
        QVERIFY(QFile::exists(path));
    }

    void symbolicLinkAtThePathIsKept()
    {
        QTemporaryDir home;
        const QString path = home.filePath(u"Morvane/agent.sock"_s);
        QVERIFY(QDir().mkpath(home.filePath(u"Morvane"_s)));
        const QString target = home.filePath(u"elsewhere"_s);
        QVERIFY(QFile::link(target, path));
        const auto server = std::make_shared<SocketServer>(path, nullptr);
        QVERIFY(server->start());
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(!QFile::exists(target));
    }

    void newerInstanceTakesOver()
    {
        QTemporaryDir home;
        const QString path = home.filePath(u"Morvane/agent.sock"_s);
        SocketTest::Recorder older;
        SocketTest::Recorder newer;
        const auto first = std::make_shared<SocketServer>(path, older.handler(true));
        const auto second = std::make_shared<SocketServer>(path, newer.handler(true));
        QVERIFY(!first->start());
        QVERIFY(!second->start());

        for (int i = 0; i < 3; ++i) {
            SocketTest::Client hook(path);
            QVERIFY(hook.send("{\"event\":\"Stop\"}\n"));
            QCOMPARE(hook.readToEnd(), std::optional<QByteArray>(QByteArray()));
        }
        QVERIFY(newer.waitFor(3));
        QCOMPARE(older.count(), size_t(0));

        // The older instance ends: the newer one's socket stays and keeps listening.
        first->stop();
        QVERIFY(S_ISSOCK(modeOf(path)));
        SocketTest::Client hook(path);
        QVERIFY(hook.send("{\"event\":\"Stop\"}\n"));
        QCOMPARE(hook.readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(newer.waitFor(4));

        second->stop();
        QVERIFY(!QFile::exists(path));
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("endWriting");
        QTest::newRow("not JSON") << QByteArray("hello\n") << false;
        QTest::newRow("top-level array") << QByteArray("[{\"event\":\"Stop\"}]\n") << false;
        QTest::newRow("top-level number") << QByteArray("7\n") << false;
        QTest::newRow("top-level string") << QByteArray("\"Stop\"\n") << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("second object after the newline")
            << QByteArray("{\"event\":\"Stop\"}\n{\"event\":\"Stop\"}\n") << false;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"event\":\"\xc3\x28\"}\n") << false;
        QTest::newRow("over 8 MiB") << "{\"event\":\"Stop\",\"payload\":\"" + QByteArray(9 * 1024 * 1024, 'x')
                + "\"}\n" << false;
    }

    // Closed unanswered, onMessage never called, nothing logged, and the server goes on serving.
    void badInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, endWriting);
        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const auto server
            = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), recorder.handler(true));
        QVERIFY(!server->start());

        SocketTest::Client hook(server->path());
        QVERIFY(hook.connected());
        hook.send(bytes); // the server may stop reading before the end
        if (endWriting)
            hook.endWriting();
        QCOMPARE(hook.readToEnd(), std::optional<QByteArray>(QByteArray()));

        SocketTest::Client next(server->path());
        QVERIFY(next.send("{\"event\":\"Stop\"}\n"));
        QCOMPARE(next.readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(recorder.waitFor(1));
        QCOMPARE(recorder.count(), size_t(1));
        QCOMPARE(recorder.at(0).message, QJsonObject({ { u"event"_s, u"Stop"_s } }));
    }

    // A peer that has not sent a whole message in time is closed unanswered and its thread ends; a held
    // request, whose message has arrived, waits on past that time.
    void firstMessageTimeOut_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("nothing written") << QByteArray();
        QTest::newRow("part of a message") << QByteArray("{\"event\":\"PermissionRequest\",");
    }

    void firstMessageTimeOut()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const auto server
            = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), recorder.handler());
        SocketServer::Limits limits = SocketServer::defaultLimits();
        limits.firstMessage = 200ms;
        server->setLimits(limits);
        QVERIFY(!server->start());

        SocketTest::Client held(server->path());
        QVERIFY(held.send("{\"event\":\"PermissionRequest\"}\n"));
        QVERIFY(recorder.waitFor(1));
        SocketTest::Client silent(server->path());
        QVERIFY(silent.send(bytes));
        QCOMPARE(silent.readToEnd(5s), std::optional<QByteArray>(QByteArray()));
        QVERIFY(held.staysOpen(400ms));
        QCOMPARE(recorder.count(), size_t(1));

        QVERIFY(recorder.at(0).connection->reply(u"{}"_s));
        QCOMPARE(held.readToEnd(), std::optional<QByteArray>("{}\n"));
    }

    // Messages being read hold at most the budget together: the connection that would pass it is closed
    // unanswered, the others go on, and once they are done the budget is free again.
    void heldBytesAreBoundAcrossConnections()
    {
        constexpr qsizetype MiB = 1024 * 1024;
        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const auto server
            = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), recorder.handler(true));
        SocketServer::Limits limits = SocketServer::defaultLimits();
        limits.heldBytes = 3 * MiB;
        server->setLimits(limits);
        QVERIFY(!server->start());
        const QByteArray head = "{\"event\":\"Stop\",\"payload\":\"" + QByteArray(3 * MiB / 2, 'x');

        SocketTest::Client first(server->path()); // its buffer grows to 2 MiB
        QVERIFY(first.send(head));
        QVERIFY(allRead(first));
        SocketTest::Client second(server->path()); // would grow from 1 MiB to 2 MiB: 4 MiB in all
        second.send(head); // the server may stop reading before the end
        QCOMPARE(second.readToEnd(), std::optional<QByteArray>(QByteArray()));

        QVERIFY(first.send("\"}\n"));
        QCOMPARE(first.readToEnd(), std::optional<QByteArray>(QByteArray()));
        SocketTest::Client third(server->path());
        QVERIFY(third.send(head + "\"}\n"));
        QCOMPARE(third.readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(recorder.waitFor(2));
        QCOMPARE(recorder.count(), size_t(2));
    }

    // Running out of memory on a connection thread (here in the intake) ends that hook's connection
    // unanswered; the program and the server go on.
    void allocationFailureOnAConnectionThread()
    {
        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const SocketServer::MessageHandler record = recorder.handler(true);
        const auto server = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s),
            [&](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
                if (message.value(u"event"_s) == u"Big"_s)
                    throw std::bad_alloc();
                record(message, connection);
            });
        QVERIFY(!server->start());
        SocketTest::Client big(server->path());
        QVERIFY(big.send("{\"event\":\"Big\"}\n"));
        QCOMPARE(big.readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(answersHooks(server->path()));
        QVERIFY(recorder.waitFor(1));
    }

    // Memory taken by large messages goes back to the system once their peers have gone.
    void memoryIsGivenBack()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer keeps freed memory in quarantine");
#endif
        constexpr qsizetype MiB = 1024 * 1024;
        constexpr int peers = 16;
        QTemporaryDir home;
        const auto server = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), nullptr);
        SocketServer::Limits limits = SocketServer::defaultLimits();
        limits.heldBytes = peers * 9 * MiB; // every peer's buffer fits, however it grows
        server->setLimits(limits);
        QVERIFY(!server->start());
        const QByteArray part = "{\"payload\":\"" + QByteArray(4 * MiB - 64, 'x');
        // Twice: the first round also raises the allocator's threshold for handing large blocks to mmap,
        // after which such blocks stay in its arenas when freed.
        for (int round = 0; round < 2; ++round) {
            const qsizetype before = residentBytes();
            std::vector<std::unique_ptr<SocketTest::Client>> hooks;
            for (int i = 0; i < peers; ++i) {
                hooks.push_back(std::make_unique<SocketTest::Client>(server->path()));
                QVERIFY(hooks.back()->send(part));
            }
            for (const auto& hook : hooks)
                QVERIFY(allRead(*hook));
            QVERIFY(residentBytes() - before > peers * 3 * MiB);
            for (const auto& hook : hooks)
                hook->endWriting(); // the truncated message is refused
            for (const auto& hook : hooks)
                QCOMPARE(hook->readToEnd(), std::optional<QByteArray>(QByteArray()));
            QTRY_VERIFY_WITH_TIMEOUT(residentBytes() - before < 16 * MiB, 5000);
        }
    }

    void peerUid()
    {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        QVERIFY(SocketServer::peerIsUser(pair[0], ::geteuid()));
        QVERIFY(!SocketServer::peerIsUser(pair[0], ::geteuid() + 1));
        ::close(pair[0]);
        ::close(pair[1]);

        int pipeFDs[2];
        QCOMPARE(::pipe(pipeFDs), 0);
        QVERIFY(!SocketServer::peerIsUser(pipeFDs[0], ::geteuid()));
        ::close(pipeFDs[0]);
        ::close(pipeFDs[1]);
    }

    // Another user reaches the socket only when its folder and mode are opened up by hand; even then its
    // message goes nowhere.
    void otherUserIsTurnedAway()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const QString folder = home.filePath(u"Morvane"_s);
        const auto server = std::make_shared<SocketServer>(folder + u"/agent.sock"_s, recorder.handler(true));
        QVERIFY(!server->start());
        for (const QString& open : { home.path(), folder })
            QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(server->path()).constData(), 0777), 0);

        const QByteArray native = QFile::encodeName(server->path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const pid_t child = ::fork();
        if (child == 0) {
            // Only async-signal-safe calls in the child of a threaded process.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(11);
            const char message[] = "{\"event\":\"Stop\"}\n";
            // The server turns the peer away without reading, so it may have closed the connection before the
            // write: then the write fails (SIGPIPE is ignored, as in the parent) instead of the read.
            const ssize_t wrote = ::write(fd, message, sizeof(message) - 1);
            if (wrote != ssize_t(sizeof(message) - 1)
                && !(wrote < 0 && (errno == EPIPE || errno == ECONNRESET)))
                ::_exit(12);
            // Closed without an answer; unread bytes make that a reset rather than an end of stream.
            char byte;
            const ssize_t got = ::read(fd, &byte, 1);
            ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 13);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        SocketTest::Client own(server->path());
        QVERIFY(own.send("{\"event\":\"Own\"}\n"));
        QCOMPARE(own.readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(recorder.waitFor(1));
        QCOMPARE(recorder.count(), size_t(1));
        QCOMPARE(recorder.at(0).message.value(u"event"_s).toString(), u"Own"_s);
    }

    // What the handler reaches (the store) may go once stop() returns: a message that was still being read
    // reaches no handler afterwards, its hook is let go unanswered.
    void messageFinishedAfterStopReachesNoHandler()
    {
        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const auto server
            = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), recorder.handler(true));
        QVERIFY(!server->start());
        SocketTest::Client late(server->path());
        QVERIFY(late.send("{\"event\":\"Stop\","));
        QVERIFY(allRead(late));
        server->stop();
        QVERIFY(late.send("\"payload\":{}}\n"));
        QCOMPARE(late.readToEnd(), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(recorder.count(), size_t(0));
    }

    // ... and a handler that has begun is waited for.
    void stopWaitsForAHandlerThatHasBegun()
    {
        QTemporaryDir home;
        std::promise<void> entered;
        std::promise<bool> stoppedMeanwhile;
        std::atomic<bool> stopped = false;
        const auto server = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s),
            [&](const QJsonObject&, const std::shared_ptr<HookConnection>& connection) {
                entered.set_value();
                std::this_thread::sleep_for(300ms); // long enough for a stop() that does not wait to return
                stoppedMeanwhile.set_value(stopped.load());
                connection->close();
            });
        QVERIFY(!server->start());
        SocketTest::Client hook(server->path());
        QVERIFY(hook.send("{\"event\":\"Stop\"}\n"));
        QCOMPARE(entered.get_future().wait_for(10s), std::future_status::ready);
        std::future<bool> meanwhile = stoppedMeanwhile.get_future();
        server->stop();
        stopped = true;
        QCOMPARE(meanwhile.wait_for(10s), std::future_status::ready);
        QVERIFY(!meanwhile.get());
    }

    void releasedServerStopsAccepting()
    {
        QTemporaryDir home;
        const QString path = home.filePath(u"Morvane/agent.sock"_s);
        {
            const auto server = std::make_shared<SocketServer>(path, nullptr);
            QVERIFY(!server->start());
        }
        QVERIFY(!QFile::exists(path));
        QVERIFY(!SocketTest::Client(path).connected());
    }
};

QTEST_GUILESS_MAIN(TestSocketServer)
#include "tst_socketserver.moc"
