/*
 * Checks the platform layer: paths taken from the environment, private folders, stored settings,
 * executors, the process probe, and the fake clock and executor that stand in for real time and
 * threads. Tests with the fakes decide themselves when work runs and can compare exact orders;
 * those with ThreadExecutor use real threads and wait for them. The environment is recorded once
 * at the start and compared after each test, so a test that changes it must restore it before it
 * ends.
 */
#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/ProcessProbe.h"
#include "platform/Settings.h"
#include "platform/fakes/FakeClock.h"
#include "platform/fakes/FakeSettings.h"
#include "platform/fakes/ManualExecutor.h"
#include "support/EnvironmentGuard.h"

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>
#include <mutex>
#include <numeric>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_environment = QProcessEnvironment::systemEnvironment(); }
    void init() { TestSupport::failOnWarnings(); }
    // A test that changes the environment gives it back: later tests and the children they start see ours.
    void cleanup() { QCOMPARE(QProcessEnvironment::systemEnvironment(), m_environment); }

    void homeWithoutHomeVariableIsTheUsersOwn()
    {
        // HOME is put back before the comparison, since a failing QCOMPARE returns at once and
        // would leave it unset.
        const QByteArray saved = qgetenv("HOME");
        qunsetenv("HOME");
        const QString home = Paths::fromEnvironment().home();
        qputenv("HOME", saved);
        QCOMPARE(home, QString::fromLocal8Bit(getpwuid(getuid())->pw_dir));
    }

    void pathsFollowXdg()
    {
        EnvironmentGuard environment;
        environment.set("HOME", "/home/someone");
        environment.set("XDG_DATA_HOME", "/x/data");
        // A relative path is not valid in an XDG variable, so the default under HOME is expected
        // instead.
        environment.set("XDG_CONFIG_HOME", "relative/ignored");
        // Even without a runtime folder the socket has a place: it is expected under the data
        // home.
        environment.unset("XDG_RUNTIME_DIR");
        environment.set("XDG_CACHE_HOME", "/x/cache");
        const Paths paths = Paths::fromEnvironment();
        QCOMPARE(paths.socketPath(), u"/x/data/Morvane/agent.sock"_s);
        QCOMPARE(paths.sessionsFile(), u"/x/data/Morvane/sessions.json"_s);
        QCOMPARE(paths.configHome(), u"/home/someone/.config"_s);
        QCOMPARE(paths.imagesDir(), u"/x/cache/MorvaneImages"_s);
        QCOMPARE(paths.claudeSettings(), u"/home/someone/.claude/settings.json"_s);
        QCOMPARE(paths.claudeJson(), u"/home/someone/.claude.json"_s);
    }

    void stateDirIsPrivate()
    {
        QTemporaryDir temp;
        const QString state = temp.filePath(u"a/b/Morvane"_s);
        QVERIFY(QDir().mkpath(state));
        // mkpath is subject to the umask, so the open mode is set explicitly to make sure there is
        // something to tighten.
        QVERIFY(::chmod(QFile::encodeName(state).constData(), 0755) == 0);
        QVERIFY(Paths::makePrivateDir(state)); // an existing open folder is tightened
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(state).constData(), &info), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must
        // be clear as well.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));

        const QString link = temp.filePath(u"link"_s);
        QVERIFY(QFile::link(state, link));
        QVERIFY(!Paths::makePrivateDir(link)); // never through a symbolic link
    }

    void boolRule_data()
    {
        // Only a real bool or the exact texts "true" and "false" count. QVariant::toBool is
        // looser: it turns both 1 and "True" into true, where this rule finds no Bool.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected"); // -1: holds no Bool
        QTest::newRow("bool true") << QVariant(true) << 1;
        QTest::newRow("bool false") << QVariant(false) << 0;
        QTest::newRow("text true") << QVariant(u"true"_s) << 1;
        QTest::newRow("text false") << QVariant(u"false"_s) << 0;
        QTest::newRow("text True") << QVariant(u"True"_s) << -1;
        QTest::newRow("number 1") << QVariant(1) << -1;
        QTest::newRow("missing") << QVariant() << -1;
    }

    void boolRule()
    {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        const std::optional<bool> got = Settings::asBool(value);
        // Folds the three outcomes into one int, so that a missing value and false stay distinct
        // in the table.
        QCOMPARE(got.has_value() ? int(*got) : -1, expected);
    }

    void userSettingsRoundTripBools()
    {
        QTemporaryDir temp;
        const QString file = temp.filePath(u"s.conf"_s);
        {
            // This object is destroyed before the file is opened again, so the value read below
            // has to come from the file and not from this object.
            UserSettings settings(file);
            settings.setValue(u"glassStyle"_s, true);
        }
        UserSettings settings(file); // read back from the file: a string there
        QCOMPARE(settings.boolValue(u"glassStyle"_s), std::optional<bool>(true));
        QVERIFY(!settings.boolValue(u"missing"_s).has_value());
    }

    void fakeClockFiresTimersInOrder()
    {
        FakeClock clock;
        QObject context;
        QStringList fired;
        const QDateTime start = clock.now();
        clock.after(300ms, &context, [&] { fired << u"b"_s; });
        clock.after(100ms, &context, [&] {
            fired << u"a"_s;
            // Counts from the time the outer timer fires: 100 + 100 = 200 ms, inside the first
            // advance of 250. Were it counted from the end of that advance, it would be due at 350
            // and "a2" would be missing below.
            clock.after(100ms, &context, [&] { fired << u"a2"_s; });
        });
        clock.after(300ms, &context, [&] { fired << u"c"_s; });
        clock.advance(250ms);
        QCOMPARE(fired, (QStringList{ u"a"_s, u"a2"_s }));
        clock.advance(50ms);
        // "b" and "c" are both due at 300 ms and fire in the order they were set.
        QCOMPARE(fired, (QStringList{ u"a"_s, u"a2"_s, u"b"_s, u"c"_s }));
        QCOMPARE(start.msecsTo(clock.now()), 300);

        {
            QObject gone;
            // The context is gone before the 10 ms pass, so the callback must be dropped; it may
            // refer to things that died with the context.
            clock.after(10ms, &gone, [&] { fired << u"never"_s; });
        }
        clock.advance(20ms);
        QCOMPARE(fired.size(), 4);

        clock.sleep(2s);
        QCOMPARE(clock.slept(), 2000ms);
        // Sleeping moves the clock without real waiting: 250 + 50 + 20 + 2000 = 2320.
        QCOMPARE(start.msecsTo(clock.now()), 2320);
    }

    void manualExecutorRunsWhenTold()
    {
        ManualExecutor executor;
        QObject context;
        QStringList order;
        executor.detached(u"files"_s, [&] {
            order << u"read"_s;
            executor.onMain(&context, [&] { order << u"apply"_s; });
        });
        QCOMPARE(order.size(), 0);
        // The second job is queued while the first one runs and still counts: runAll goes on until
        // nothing is left.
        QCOMPARE(executor.runAll(), 2);
        QCOMPARE(order, (QStringList{ u"read"_s, u"apply"_s }));
        QCOMPARE(executor.pools(), QStringList{ u"files"_s });
    }

    void threadExecutorHopsBack()
    {
        ThreadExecutor executor;
        QObject context;
        Qt::HANDLE worker = nullptr;
        Qt::HANDLE main = nullptr;
        executor.detached(u"files"_s, [&] {
            worker = QThread::currentThreadId();
            // The hop is delivered by the main thread's event loop, which QTRY_VERIFY keeps
            // running. The worker id is stored before the hop is posted, so it is set by the time
            // the main id is seen.
            executor.onMain(&context, [&] { main = QThread::currentThreadId(); });
        });
        QTRY_VERIFY(main != nullptr);
        QVERIFY(worker != main);
        QCOMPARE(main, QThread::currentThreadId());
    }

    void detachedThenMainComesBackWhileTheContextLives()
    {
        ManualExecutor executor;
        QStringList order;
        // The first part runs detached and returns the second part, which is for the main thread.
        // The name is captured by value because the job outlives this call.
        const auto send = [&](QObject* context, const QString& name) {
            executor.detachedThenMain(u"files"_s, context, [&order, name] {
                order << u"read "_s + name;
                return std::function<void()>([&order, name] { order << u"apply "_s + name; });
            });
        };
        // isSignalConnected is protected in QObject; the using declaration makes it callable from
        // the test.
        struct Context : QObject
        {
            using QObject::isSignalConnected;
        } kept;
        send(&kept, u"kept"_s);
        {
            // Dies before its job has run. The read still happens, as the expected order shows,
            // but its apply must not.
            QObject early;
            send(&early, u"early"_s);
        }
        auto late = std::make_unique<QObject>();
        send(late.get(), u"late"_s);
        // Runs just the detached halves, so "late" can be destroyed between its read and its
        // apply. Of the three, only "kept" gets to apply.
        QCOMPARE(executor.runDetached(), 3);
        late.reset();
        executor.runAll();
        QCOMPARE(order, (QStringList{ u"read kept"_s, u"read early"_s, u"read late"_s, u"apply kept"_s }));
        // Nothing stays connected to a context that lives on.
        QVERIFY(!kept.isSignalConnected(QMetaMethod::fromSignal(&QObject::destroyed)));
    }

    void poolLimitOfOneRunsJobsInTurn()
    {
        ThreadExecutor executor;
        // With one job at a time, the jobs must also run in the order they were handed in, 0 to
        // 199.
        executor.setPoolLimit(u"serial"_s, 1);
        std::mutex lock;
        std::vector<int> order;
        for (int i = 0; i < 200; ++i) {
            executor.detached(u"serial"_s, [&, i] {
                // Keeps the vector intact even if two jobs did overlap, so a broken limit shows up
                // as a wrong order and not as a crash.
                std::lock_guard guard(lock);
                order.push_back(i);
            });
        }
        // The order is read without the lock afterwards, so all jobs must have finished first.
        executor.waitForDone();
        std::vector<int> expected(200);
        std::iota(expected.begin(), expected.end(), 0);
        QCOMPARE(order, expected);
    }

    void processProbe()
    {
        const SystemProcessProbe probe;
        QVERIFY(probe.isRunning(::getpid()));
        // To kill, 0 and -1 mean whole groups of processes and not a single one, so the probe has
        // to refuse them itself.
        QVERIFY(!probe.isRunning(0));
        QVERIFY(!probe.isRunning(-1));
        // Does not fit a 32-bit process number: cut down to 32 bits it would become 0.
        QVERIFY(!probe.isRunning(qint64(1) << 40));
    }

private:
    // Set once in initTestCase and compared by cleanup after every test.
    QProcessEnvironment m_environment;
};

// The executor tests need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
