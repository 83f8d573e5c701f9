/*
 * Starts 300 hook processes against a live socket server and checks that the store and its file
 * end up with 300 chats. The server hands each message it gets to AgentStore::receive(), and the
 * store's state reaches sessions.json. Meanwhile a second thread reads that file over and over and
 * counts the versions it can't parse. The paths lie below a temporary home, so every run starts
 * from nothing.
 */
#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "store/SessionsFile.h"
#include "store/hooksocket/SocketServer.h"
#include "support/StoreFixture.h"

#include <QProcess>
#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

// Hundreds of hook runs at once through the real hook script and socket: every chat is kept, and whoever
// reads sessions.json meanwhile always finds one whole state.
class TestStoreBurst : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void concurrentHooksLoseNoChat()
    {
        constexpr int hookRuns = 300;
        QTemporaryDir home;
        const Paths paths(
            home.path(), home.filePath(u"data"_s), home.filePath(u"config"_s), home.filePath(u"tmp"_s));
        QVERIFY(Paths::makePrivateDir(paths.stateDir()));
        QVERIFY(QFile::copy(QStringLiteral(CORVATH_HOOK_PROGRAM), paths.hookScript()));
        // QProcess runs the copy directly, so the owner needs the right to execute it.
        QVERIFY(QFile::setPermissions(
            paths.hookScript(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        SystemClock clock;
        ThreadExecutor executor;
        FakeServices fakes;
        AgentStore store(fakes.with(clock, executor, paths));
        // The handler holds store by reference, so the server is declared after it and let go
        // first.
        const auto server = std::make_shared<SocketServer>(paths.socketPath(),
            [&store](const QJsonObject& message, const std::shared_ptr<HookConnection>& connection) {
                store.receive(message, connection);
            });
        QVERIFY(!server->start());

        // The reader takes every version it can see while the burst runs.
        std::atomic<bool> stop{ false };
        std::atomic<int> versions{ 0 };
        std::atomic<int> broken{ 0 };
        std::thread reader([&] {
            QByteArray last;
            while (!stop) {
                QFile file(paths.sessionsFile());
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll();
                // Unchanged bytes are skipped, so versions counts changes and not reads. The
                // thread only counts; the checks are made after join().
                if (bytes == last)
                    continue;
                last = bytes;
                ++versions;
                if (!SessionsFile::entries(bytes))
                    ++broken;
            }
        });

        std::vector<std::unique_ptr<QProcess>> hooks;
        // All are started before any is waited for, so that their runs can overlap.
        for (int i = 0; i < hookRuns; ++i) {
            auto hook = std::make_unique<QProcess>();
            hook->setProgram(paths.hookScript());
            hook->setArguments({ u"claude"_s, i % 2 ? u"UserPromptSubmit"_s : u"SessionStart"_s });
            hook->start();
            hook->write(QJsonDocument(QJsonObject{ { "session_id"_L1, u"burst-%1"_s.arg(i) },
                                          { "cwd"_L1, home.path() }, { "prompt"_L1, u"task %1"_s.arg(i) } })
                            .toJson(QJsonDocument::Compact));
            hook->closeWriteChannel();
            hooks.push_back(std::move(hook));
        }
        for (const auto& hook : hooks) {
            QVERIFY(hook->waitForFinished(60'000));
            QCOMPARE(hook->exitCode(), 0);
        }
        // A hook may have ended before the store has handled its message, so this polls and lets
        // events run in between.
        QTRY_COMPARE_WITH_TIMEOUT(store.sessions().size(), qsizetype(hookRuns), 30'000);
        QTRY_COMPARE_WITH_TIMEOUT(SessionsFile::entries([&] {
            // Read afresh on each poll; while the content can't be parsed it counts as 0 chats and
            // is tried again.
            QFile file(paths.sessionsFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }())
                                      .value_or(QList<QJsonObject>())
                                      .size(),
            qsizetype(hookRuns), 30'000);
        // The reader loops until stop is set, so this has to come before join().
        stop = true;
        reader.join();
        server->stop();
        executor.waitForDone();

        QCOMPARE(broken.load(), 0);
        // Without at least two versions seen, a count of 0 broken ones would prove little.
        QVERIFY(versions.load() > 1);
        for (int i = 0; i < hookRuns; ++i) {
            const std::optional<AgentSession> session = store.session(u"burst-%1"_s.arg(i));
            QVERIFY(session);
            // burst-5 sent a prompt and is working; burst-4 only started and is idle.
            QCOMPARE(session->status, i % 2 ? AgentStatus::working : AgentStatus::idle);
        }
    }
};

QTEST_GUILESS_MAIN(TestStoreBurst)
#include "tst_storeburst.moc"
