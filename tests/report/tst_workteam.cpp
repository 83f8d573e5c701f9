#include "TestSupport.h"
#include "platform/Executor.h"
#include "platform/fakes/ManualExecutor.h"
#include "report/WorkTeam.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

class TestWorkTeam : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyJobRunsOnce_data();
    void everyJobRunsOnce();
    void stepsFollowEachOther();
    void helpersThatCannotStartAreNotWaitedFor();
    void callerSleepsWhileTheLastJobRuns();
    void sleepingHelpersAllWakeAndLeave();
};

namespace {

const QString pool = u"team"_s;

// The scheduler's state letter of one of this process's threads: 'R' running, 'S' asleep, ...
char threadState(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name = text.rfind(')');
    return name == std::string::npos || name + 2 >= text.size() ? '?' : text[name + 2];
}

} // namespace

void TestWorkTeam::init()
{
    TestSupport::failOnWarnings();
}

void TestWorkTeam::everyJobRunsOnce_data()
{
    QTest::addColumn<int>("helpers");
    QTest::addColumn<int>("count");
    QTest::newRow("no jobs") << 3 << 0;
    QTest::newRow("one job") << 3 << 1;
    QTest::newRow("fewer jobs than threads") << 6 << 4;
    QTest::newRow("many jobs") << 3 << 5000;
    QTest::newRow("caller alone") << 0 << 100;
}

void TestWorkTeam::everyJobRunsOnce()
{
    QFETCH(int, helpers);
    QFETCH(int, count);
    ThreadExecutor executor;
    executor.setPoolLimit(pool, std::max(1, helpers));
    WorkTeam team(executor, pool, std::size_t(helpers));
    QCOMPARE(team.workers(), std::size_t(helpers) + 1);
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    std::atomic<bool> badWorker = false;
    team.run(std::size_t(count), [&](std::size_t worker, std::size_t job) {
        if (worker > std::size_t(helpers))
            badWorker = true;
        ++runs[job];
    });
    for (const std::atomic<int>& n : runs)
        QCOMPARE(n.load(), 1);
    QVERIFY(!badWorker);
}

void TestWorkTeam::stepsFollowEachOther()
{
    // Each step reads what the previous one wrote, so a step must be over when run() returns.
    ThreadExecutor executor;
    executor.setPoolLimit(pool, 4);
    WorkTeam team(executor, pool, 4);
    std::vector<long> values(257, 1);
    for (int step = 0; step < 200; ++step) {
        std::vector<long> next(values.size());
        team.run(values.size(),
            [&](std::size_t, std::size_t i) { next[i] = values[i] + values[(i + 1) % values.size()]; });
        values = std::move(next);
        for (long& value : values)
            value %= 1000003;
    }
    std::vector<long> expected(257, 1);
    for (int step = 0; step < 200; ++step) {
        std::vector<long> next(expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            next[i] = (expected[i] + expected[(i + 1) % expected.size()]) % 1000003;
        expected = std::move(next);
    }
    QCOMPARE(values, expected);
}

void TestWorkTeam::helpersThatCannotStartAreNotWaitedFor()
{
    // The helper stays queued: the caller does every step alone, and the helper, once it starts, finds the
    // team over.
    ManualExecutor executor;
    std::vector<std::size_t> workers;
    {
        WorkTeam team(executor, pool, 1);
        for (int step = 0; step < 3; ++step)
            team.run(10, [&](std::size_t worker, std::size_t) { workers.push_back(worker); });
        QCOMPARE(workers, std::vector<std::size_t>(30, 0));
        QCOMPARE(executor.pendingDetached(), 1);
    }
    QCOMPARE(executor.runDetached(), 1);
    QCOMPARE(workers.size(), std::size_t(30));
}

void TestWorkTeam::callerSleepsWhileTheLastJobRuns()
{
    // The helper's job runs until released; the caller, done with its own, must go to sleep rather than
    // spin for as long as that takes.
    ThreadExecutor executor;
    executor.setPoolLimit(pool, 1);
    WorkTeam team(executor, pool, 1);
    QSemaphore helperStarted, release;
    std::atomic<pid_t> caller = 0;
    std::atomic<bool> callerDone = false, callerSlept = false;
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!callerDone && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        while (!callerSlept && std::chrono::steady_clock::now() < until) {
            callerSlept = threadState(caller) == 'S';
            std::this_thread::yield();
        }
        release.release();
    });
    team.run(2, [&](std::size_t worker, std::size_t) {
        if (worker == 0) {
            // Done only once the helper has taken the other job.
            helperStarted.acquire();
            caller = ::gettid();
            callerDone = true;
        } else {
            helperStarted.release();
            release.acquire();
        }
    });
    watcher.join();
    QVERIFY(callerSlept);
}

void TestWorkTeam::sleepingHelpersAllWakeAndLeave()
{
    // Helpers asleep between steps are woken one from another; every one of them must come to the next step
    // and, once the team is over, leave.
    constexpr std::size_t helpers = 6;
    auto executor = std::make_unique<ThreadExecutor>();
    // A helper left asleep would keep the executor from ever finishing: on a failure it is left unfinished,
    // so that the test reports rather than hangs.
    const auto abandon = qScopeGuard([&] {
        if (QTest::currentTestFailed())
            (void)executor.release();
    });
    executor->setPoolLimit(pool, int(helpers));
    std::mutex lock;
    std::set<std::size_t> workers; // guarded by lock
    std::set<pid_t> threads; // of the helpers, guarded by lock
    // Each job waits (bounded) until every worker has come, so that all of them take part in the step.
    const auto everyone = [&](std::size_t worker, std::size_t) {
        {
            std::lock_guard guard(lock);
            workers.insert(worker);
            if (worker != 0)
                threads.insert(::gettid());
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            std::lock_guard guard(lock);
            if (workers.size() == helpers + 1)
                break;
        }
    };
    {
        WorkTeam team(*executor, pool, helpers);
        team.run(helpers + 1, everyone);
        QCOMPARE(workers.size(), helpers + 1);
        // Until every helper sleeps.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto allAsleep = [&] {
            return std::all_of(
                threads.begin(), threads.end(), [](pid_t thread) { return threadState(thread) == 'S'; });
        };
        while (!allAsleep() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        QVERIFY(allAsleep());
        workers.clear();
        team.run(helpers + 1, everyone);
        QCOMPARE(workers.size(), helpers + 1);
        while (!allAsleep() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        QVERIFY(allAsleep());
    }
    // The helpers' jobs end once the team is gone.
    const auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([pool = executor.get(), done] {
        pool->waitForDone();
        *done = true;
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*done && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    QVERIFY(*done);
}

QTEST_GUILESS_MAIN(TestWorkTeam)
#include "tst_workteam.moc"
