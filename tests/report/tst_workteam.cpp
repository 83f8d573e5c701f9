#include "TestSupport.h"
#include "report/WorkTeam.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <mutex>
#include <vector>

class TestWorkTeam : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyJobRunsOnce_data();
    void everyJobRunsOnce();
    void stepsFollowEachOther();
    void helpersThatCannotStartAreNotWaitedFor();
};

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
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, helpers));
    WorkTeam team(pool, std::size_t(helpers));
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
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    WorkTeam team(pool, 4);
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
    // The pool's only thread is busy, so the helper stays queued: the caller does every step alone, and
    // the helper, once it starts, finds the team over.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore release;
    pool.start([&release] { release.acquire(); });
    std::vector<std::size_t> workers;
    std::mutex lock;
    {
        WorkTeam team(pool, 1);
        for (int step = 0; step < 3; ++step) {
            team.run(10, [&](std::size_t worker, std::size_t) {
                std::lock_guard guard(lock);
                workers.push_back(worker);
            });
        }
        QCOMPARE(workers, std::vector<std::size_t>(30, 0));
        release.release();
    }
    QCOMPARE(pool.activeThreadCount(), 0);
}

QTEST_GUILESS_MAIN(TestWorkTeam)
#include "tst_workteam.moc"
