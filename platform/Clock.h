#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>

class QObject;

// Time for the store and its jobs. Stored dates come from the wall clock; waits, polls and prompt stamps use
// the steady clock, so a change of the system time never shortens or stretches them. Tests inject FakeClock
// and advance it instead of sleeping.
class Clock
{
public:
    using Steady = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    virtual Steady steadyNow() const = 0;

    // Blocks the calling worker thread; never called on the GUI thread.
    virtual void sleep(std::chrono::milliseconds duration) = 0;

    // Runs `job` once, `delay` from now, on the thread of `context`; dropped when `context` is destroyed
    // first.
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> job) = 0;
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
    Steady steadyNow() const override;
    void sleep(std::chrono::milliseconds duration) override;
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> job) override;
};
