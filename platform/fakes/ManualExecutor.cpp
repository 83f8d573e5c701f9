#include "platform/fakes/ManualExecutor.h"

void ManualExecutor::onMain(QObject* context, std::function<void()> job)
{
    std::lock_guard guard(m_lock);
    m_main.push_back({ context, std::move(job) });
}

void ManualExecutor::detached(const QString& pool, std::function<void()> job)
{
    std::lock_guard guard(m_lock);
    m_pools.append(pool);
    m_detached.push_back(std::move(job));
}

int ManualExecutor::runMain()
{
    int ran = 0;
    for (;;) {
        MainJob next;
        {
            std::lock_guard guard(m_lock);
            if (m_main.empty())
                return ran;
            next = std::move(m_main.front());
            m_main.pop_front();
        }
        if (next.context) {
            next.job();
            ++ran;
        }
    }
}

int ManualExecutor::runDetached()
{
    int ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard guard(m_lock);
            if (m_detached.empty())
                return ran;
            next = std::move(m_detached.front());
            m_detached.pop_front();
        }
        next();
        ++ran;
    }
}

int ManualExecutor::runAll()
{
    int total = 0;
    for (int ran = 1; ran > 0;) {
        ran = runDetached() + runMain();
        total += ran;
    }
    return total;
}

int ManualExecutor::pendingMain() const
{
    std::lock_guard guard(m_lock);
    return int(m_main.size());
}

int ManualExecutor::pendingDetached() const
{
    std::lock_guard guard(m_lock);
    return int(m_detached.size());
}

QStringList ManualExecutor::pools() const
{
    std::lock_guard guard(m_lock);
    return m_pools;
}
