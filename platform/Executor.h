#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThreadPool;

// Where work runs. The GUI thread's event loop is the main actor; blocking work (bridge jobs that drive other
// applications for seconds, file reads, child processes) runs detached on a named pool so that slow jobs of
// one kind never starve another kind.
class Executor
{
public:
    virtual ~Executor() = default;

    // Queues `job` on the thread of `context` (normally an object of the GUI thread); dropped when `context`
    // is destroyed before it runs.
    virtual void onMain(QObject* context, std::function<void()> job) = 0;

    // Runs `job` on a worker thread of the pool named `pool`; the main thread never waits for it.
    virtual void detached(const QString& pool, std::function<void()> job) = 0;

    // Lets at most `threads` jobs of the pool named `pool` run at once; 1 makes the pool a serial queue. An
    // executor that runs one job at a time anyway (the manual one of the tests) ignores it.
    virtual void setPoolLimit(const QString& pool, int threads);

    // Runs `work` on the pool named `pool`, then the job it returns (if any) on the thread of `context`,
    // unless `context` is destroyed before that job runs. Call it on the thread of `context`: unlike a
    // worker's own onMain(), this stays safe however soon `context` goes.
    void detachedThenMain(const QString& pool, QObject* context, std::function<std::function<void()>()> work);
};

class ThreadExecutor final : public Executor
{
public:
    ThreadExecutor();
    ~ThreadExecutor() override;

    void onMain(QObject* context, std::function<void()> job) override;
    void detached(const QString& pool, std::function<void()> job) override;
    void setPoolLimit(const QString& pool, int threads) override;

    // Blocks until every pool is idle; for shutdown and tests.
    void waitForDone();

private:
    QThreadPool* pool(const QString& name);

    std::mutex m_lock;
    QHash<QString, std::shared_ptr<QThreadPool>> m_pools;
};
