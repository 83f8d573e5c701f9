#pragma once

#include "platform/Clock.h"

#include <QPointer>
#include <mutex>
#include <vector>

// A clock that moves only when the test says. Timers fire, in order of their due time, while advance() passes
// them; sleep() on a worker thread moves the clock by the slept time without blocking.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000));

    QDateTime now() const override;
    Steady steadyNow() const override;
    void sleep(std::chrono::milliseconds duration) override;
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> job) override;

    void advance(std::chrono::milliseconds duration);
    void setNow(const QDateTime& wall); // moves the wall clock only, like a change of the system time

    int pendingTimers() const;
    std::chrono::milliseconds slept() const;

private:
    struct Timer
    {
        Steady due;
        quint64 order;
        QPointer<QObject> context;
        std::function<void()> job;
    };

    mutable std::mutex m_lock;
    QDateTime m_wall;
    Steady m_steady;
    std::chrono::milliseconds m_slept{ 0 };
    quint64 m_nextOrder = 0;
    std::vector<Timer> m_timers;
};
