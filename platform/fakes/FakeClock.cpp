#include "platform/fakes/FakeClock.h"

#include <algorithm>

FakeClock::FakeClock(QDateTime start)
    : m_wall(std::move(start))
    , m_steady(Steady{} + std::chrono::hours(1000))
{
}

QDateTime FakeClock::now() const
{
    std::lock_guard guard(m_lock);
    return m_wall;
}

Clock::Steady FakeClock::steadyNow() const
{
    std::lock_guard guard(m_lock);
    return m_steady;
}

void FakeClock::sleep(std::chrono::milliseconds duration)
{
    std::lock_guard guard(m_lock);
    m_wall = m_wall.addMSecs(duration.count());
    m_steady += duration;
    m_slept += duration;
}

void FakeClock::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> job)
{
    std::lock_guard guard(m_lock);
    m_timers.push_back({ m_steady + delay, m_nextOrder++, context, std::move(job) });
}

void FakeClock::advance(std::chrono::milliseconds duration)
{
    std::unique_lock guard(m_lock);
    const Steady end = m_steady + duration;
    for (;;) {
        auto next = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == m_timers.end() || next->due > end)
            break;
        Timer timer = std::move(*next);
        m_timers.erase(next);
        m_wall = m_wall.addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - m_steady).count());
        m_steady = timer.due;
        guard.unlock();
        if (timer.context)
            timer.job(); // may add timers of its own
        guard.lock();
    }
    m_wall = m_wall.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(end - m_steady).count());
    m_steady = end;
}

void FakeClock::setNow(const QDateTime& wall)
{
    std::lock_guard guard(m_lock);
    m_wall = wall;
}

int FakeClock::pendingTimers() const
{
    std::lock_guard guard(m_lock);
    return int(m_timers.size());
}

std::chrono::milliseconds FakeClock::slept() const
{
    std::lock_guard guard(m_lock);
    return m_slept;
}
