#include "platform/Executor.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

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
