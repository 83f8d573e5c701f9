#include "platform/Executor.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <algorithm>

namespace {

// The way back from a detached job to an object that may be destroyed meanwhile on its own thread. The lock
// keeps the object alive between the check and the post; an event posted to it is dropped by Qt when the
// object is destroyed before the event is delivered.
struct Return
{
    std::mutex lock;
    QObject* target = nullptr; // guarded by lock
    QMetaObject::Connection watch;
};

} // namespace

void Executor::setPoolLimit(const QString&, int) { }

void Executor::detachedThenMain(
    const QString& pool, QObject* context, std::function<std::function<void()>()> work)
{
    auto back = std::make_shared<Return>();
    back->target = context;
    back->watch = QObject::connect(context, &QObject::destroyed, [back] {
        std::lock_guard guard(back->lock);
        back->target = nullptr;
    });
    detached(pool, [this, back, work = std::move(work)] {
        std::function<void()> then = work();
        if (!then) {
            QObject::disconnect(back->watch);
            return;
        }
        std::lock_guard guard(back->lock);
        if (!back->target)
            return;
        onMain(back->target, [back, then = std::move(then)] {
            QObject::disconnect(back->watch);
            then();
        });
    });
}

ThreadExecutor::ThreadExecutor() = default;

ThreadExecutor::~ThreadExecutor()
{
    waitForDone();
}

void ThreadExecutor::onMain(QObject* context, std::function<void()> job)
{
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

void ThreadExecutor::detached(const QString& name, std::function<void()> job)
{
    pool(name)->start(std::move(job));
}

void ThreadExecutor::setPoolLimit(const QString& name, int threads)
{
    pool(name)->setMaxThreadCount(std::max(1, threads));
}

void ThreadExecutor::waitForDone()
{
    QList<std::shared_ptr<QThreadPool>> pools;
    {
        std::lock_guard guard(m_lock);
        pools = m_pools.values();
    }
    for (const auto& pool : pools)
        pool->waitForDone();
}

QThreadPool* ThreadExecutor::pool(const QString& name)
{
    std::lock_guard guard(m_lock);
    auto& pool = m_pools[name];
    if (!pool) {
        pool = std::make_shared<QThreadPool>();
        // Jobs of a pool block on sleeps and other processes rather than on the CPU, so allow a few more
        // threads than cores before they queue.
        pool->setMaxThreadCount(qMax(4, QThread::idealThreadCount()));
        pool->setObjectName(name);
    }
    return pool.get();
}
