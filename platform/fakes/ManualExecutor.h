#pragma once

#include "platform/Executor.h"

#include <QPointer>
#include <QStringList>
#include <deque>
#include <mutex>

// Queues every job until the test runs it, so a test decides the order of main-thread hops and detached work.
// Detached jobs run on the thread that calls runDetached(); the pool each was sent to is recorded.
class ManualExecutor final : public Executor
{
public:
    void onMain(QObject* context, std::function<void()> job) override;
    void detached(const QString& pool, std::function<void()> job) override;

    int runMain(); // runs queued main jobs, including those they queue; returns how many ran
    int runDetached(); // likewise for detached jobs
    int runAll(); // alternates until both queues are empty

    int pendingMain() const;
    int pendingDetached() const;
    QStringList pools() const; // pool names of every detached job sent so far, in order

private:
    struct MainJob
    {
        QPointer<QObject> context;
        std::function<void()> job;
    };

    mutable std::mutex m_lock;
    std::deque<MainJob> m_main;
    std::deque<std::function<void()>> m_detached;
    QStringList m_pools;
};
