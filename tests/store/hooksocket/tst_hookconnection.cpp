/*
 * Follows a HookConnection from the hook's request to its end, which comes by reply(), by close()
 * or by the hook leaving. One server and one recorder serve all tests; heldRequest() connects a
 * new client and returns it with the connection recorded for it. Tests that call watch() count
 * callbacks with a GoneCounter, and wait for watcherEnded() before checking that none came, since
 * a watcher still running could call back later.
 */
#include "TestSupport.h"
#include "support/SocketTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The life cycle of held hook connections, on real accepted sockets.
class TestHookConnection : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    // Created in initTestCase() and deleted in cleanupTestCase(), after the server that calls its
    // handler has stopped.
    SocketTest::Recorder* m_recorder = nullptr;
    std::shared_ptr<SocketServer> m_server;
    // Held by pointer, so that the Client* given out by heldRequest() stays valid when the vector
    // grows. Clients live until cleanupTestCase(), so a hook leaves during a test only if that
    // test closes it.
    std::vector<std::unique_ptr<SocketTest::Client>> m_hooks;

    // A hook that has sent its request, and the server's connection for it.
    std::pair<SocketTest::Client*, std::shared_ptr<HookConnection>> heldRequest()
    {
        // Requests from earlier tests stay recorded. With 3 of them the new one gets index 3, and
        // waitFor(4) returns once it is there. This holds only while no other hook is sending.
        const size_t index = m_recorder->count();
        m_hooks.push_back(std::make_unique<SocketTest::Client>(m_server->path()));
        SocketTest::Client* hook = m_hooks.back().get();
        if (!hook->send(R"({"event":"PermissionRequest","payload":{"session_id":"s"}})"
                        "\n")
            || !m_recorder->waitFor(index + 1))
            return { hook, nullptr };
        return { hook, m_recorder->at(index).connection };
    }

    // The watcher thread holds the connection until it has finished; afterwards only the test does.
    static bool watcherEnded(const std::shared_ptr<HookConnection>& connection)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // A running watcher makes the count 3. A test that keeps another shared_ptr to the
        // connection would make this wait run into its deadline.
        while (connection.use_count() > 2) { // the test's copy and the recorder's
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_recorder = new SocketTest::Recorder;
        m_server
            = std::make_shared<SocketServer>(m_home.filePath(u"Morvane/agent.sock"_s), m_recorder->handler());
        QVERIFY(!m_server->start());
    }

    void cleanupTestCase()
    {
        // Held connections are closed first, then the server stops, and only then do the clients
        // and the recorder go.
        m_recorder->closeAll();
        m_server->stop();
        m_hooks.clear();
        delete m_recorder;
    }

    void init() { TestSupport::failOnWarnings(); }

    void placeholderHasNothingToAnswer()
    {
        const auto placeholder = std::make_shared<HookConnection>(-1);
        QVERIFY(!placeholder->canAnswer());
        QVERIFY(!placeholder->reply(u"{}"_s));
        SocketTest::GoneCounter gone;
        placeholder->watch(gone.callback());
        placeholder->close();
        QCOMPARE(placeholder.use_count(), 1); // no watcher thread was started
        QCOMPARE(gone.calls(), 0);
    }

    void replyWritesTheLineAndEnds()
    {
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        QVERIFY(connection->canAnswer());
        QVERIFY(connection->reply(uR"({"ok":"ü"})"_s));
        QVERIFY(!connection->canAnswer());
        // The two bytes c3 bc are ü in UTF-8, and the newline is added by reply().
        QCOMPARE(hook->readToEnd(), std::optional<QByteArray>("{\"ok\":\"\xc3\xbc\"}\n"));
        QVERIFY(!connection->reply(u"again"_s));
    }

    void replyAfterCloseFails()
    {
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        connection->close();
        connection->close(); // harmless
        // The optional must hold an empty array: the stream ended and no byte came before it.
        QCOMPARE(hook->readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(!connection->reply(u"late"_s));
        QVERIFY(!connection->canAnswer());
    }

    void watchAfterTheEndNeverCallsBack_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("after reply") << true;
        QTest::newRow("after close") << false;
    }

    void watchAfterTheEndNeverCallsBack()
    {
        QFETCH(bool, answered);
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        if (answered)
            QVERIFY(connection->reply(u"{}"_s));
        else
            connection->close();
        SocketTest::GoneCounter gone;
        connection->watch(gone.callback());
        // Gives a watcher started by mistake something to notice; without it, zero calls would
        // prove little.
        hook->close();
        QVERIFY(watcherEnded(connection));
        QCOMPARE(gone.calls(), 0);
    }

    void hookLeavesWhileWatched()
    {
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        SocketTest::GoneCounter gone;
        connection->watch(gone.callback());
        QVERIFY(connection->canAnswer());
        hook->close();
        QVERIFY(gone.waitFor(1));
        QVERIFY(watcherEnded(connection));
        QCOMPARE(gone.calls(), 1);
        // The callback runs on another thread than the test's, so whatever it touches has to be
        // ready for that.
        QVERIFY(gone.thread() != std::this_thread::get_id());
        QVERIFY(!connection->canAnswer());
        QVERIFY(!connection->reply(u"{}"_s)); // and no SIGPIPE
        connection->close();
        QCOMPARE(gone.calls(), 1);
    }

    void secondWatchIsIgnored()
    {
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        SocketTest::GoneCounter first;
        SocketTest::GoneCounter second;
        connection->watch(first.callback());
        // The second call neither replaces the first callback nor adds to it: when the hook
        // leaves, only the first is called.
        connection->watch(second.callback());
        hook->close();
        QVERIFY(first.waitFor(1));
        QVERIFY(watcherEnded(connection));
        QCOMPARE(first.calls(), 1);
        QCOMPARE(second.calls(), 0);
    }

    void bytesFromTheHookDoNotEndTheWatch()
    {
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        SocketTest::GoneCounter gone;
        connection->watch(gone.callback());
        QVERIFY(hook->send("stray bytes"));
        // Leaves the watcher time to meet the stray bytes before the connection is checked.
        // Incoming data must not be taken for the hook's departure.
        QVERIFY(hook->staysOpen(100ms));
        QVERIFY(connection->canAnswer());
        QVERIFY(connection->reply(u"{\"a\":1}"_s));
        QCOMPARE(hook->readToEnd(), std::optional<QByteArray>("{\"a\":1}\n"));
        QVERIFY(watcherEnded(connection));
        QCOMPARE(gone.calls(), 0);
    }

    void answeredWhileWatched()
    {
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        SocketTest::GoneCounter gone;
        connection->watch(gone.callback());
        const QString line = u"{\"hookSpecificOutput\":{}}"_s;
        QVERIFY(connection->reply(line));
        QCOMPARE(hook->readToEnd(), std::optional<QByteArray>(line.toUtf8() + '\n'));
        QVERIFY(watcherEnded(connection));
        // The hook leaves after the watcher has ended, so an answered request is not reported as
        // gone as well.
        hook->close();
        QCOMPARE(gone.calls(), 0);
    }

    void closedWhileWatched()
    {
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        SocketTest::GoneCounter gone;
        connection->watch(gone.callback());
        connection->close();
        // close() must end the stream even while the watcher still holds its reference to the
        // connection.
        QCOMPARE(hook->readToEnd(), std::optional<QByteArray>(QByteArray()));
        QVERIFY(watcherEnded(connection));
        QCOMPARE(gone.calls(), 0);
        QVERIFY(!connection->reply(u"{}"_s));
    }

    void goneCallbackMayEndTheConnection()
    {
        // The store closes or drops the connection from inside onGone; that must not deadlock.
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        SocketTest::GoneCounter gone;
        // A strong copy in the callback would count in use_count() for as long as the callback is
        // stored, and watcherEnded() could wait in vain.
        std::weak_ptr<HookConnection> weak = connection;
        connection->watch([weak, callback = gone.callback()] {
            // close() comes before the counting callback, so gone.waitFor(1) succeeds only if
            // close() returned on the watcher's own thread.
            if (const auto held = weak.lock())
                held->close();
            callback();
        });
        hook->close();
        QVERIFY(gone.waitFor(1));
        QVERIFY(watcherEnded(connection));
    }

    // Held connections must not leak into child processes, or closing them here no longer ends the hook's
    // stream while the child lives.
    void childProcessesDoNotInheritSockets()
    {
        auto [hook, connection] = heldRequest();
        QVERIFY(connection);
        SocketTest::GoneCounter gone;
        connection->watch(gone.callback());

        QProcess child;
        child.start(u"/bin/sleep"_s, { u"5"_s });
        // Descriptors marked close-on-exec vanish only when the child executes its program, so the
        // folder must not be read before that.
        QVERIFY(child.waitForStarted());
        const QString folder = u"/proc/%1/fd"_s.arg(child.processId());
        // QDir::System is needed because links to pipes and sockets lead to no ordinary file and
        // would otherwise be left out of the list.
        const QStringList fds
            = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY(!fds.isEmpty());
        for (const QString& fd : fds) {
            char target[256] = {};
            // readlink() writes no terminating zero. The zeroed array and the byte held back
            // provide it for QVERIFY2.
            const ssize_t length
                = ::readlink(QFile::encodeName(folder + u'/' + fd).constData(), target, sizeof(target) - 1);
            if (length <= 0)
                continue; // closed meanwhile: the loader opens and closes libraries as the child starts
            // The listening socket and the clients' ends belong to this process too, so an
            // inherited one of those fails here as well.
            QVERIFY2(!QByteArray(target).startsWith("socket:"), target);
        }

        connection->close();
        // The child sleeps for 5 seconds. If it held a copy of the socket, the stream would stay
        // open past this limit of 2 seconds.
        QCOMPARE(hook->readToEnd(2s), std::optional<QByteArray>(QByteArray()));
        child.kill();
        child.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestHookConnection)
#include "tst_hookconnection.moc"
