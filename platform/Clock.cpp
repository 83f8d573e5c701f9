/*
 * Backs Clock with the system's wall and steady clocks, a blocking thread sleep and a Qt timer.
 */
#include "platform/Clock.h"

#include <QTimer>
#include <thread>

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

Clock::Steady SystemClock::steadyNow() const
{
    return std::chrono::steady_clock::now();
}

void SystemClock::sleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void SystemClock::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> job)
{
    // Coarse Qt timers may fire 5% off; a precise one aims for the millisecond.
    QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(job));
}
