#include "store/PromptSignal.h"

#include <algorithm>
#include <cmath>

PromptSignal& PromptSignal::shared()
{
    static PromptSignal signal;
    return signal;
}

void PromptSignal::stamp(const QString& sessionID, Clock::Steady at)
{
    const std::lock_guard lock(m_lock);
    m_last.insert(sessionID, at);
}

std::optional<Clock::Steady> PromptSignal::last(const QString& sessionID) const
{
    const std::lock_guard lock(m_lock);
    const auto found = m_last.constFind(sessionID);
    if (found == m_last.cend())
        return std::nullopt;
    return *found;
}

bool PromptSignal::wait(
    const QString& sessionID, Clock::Steady since, double timeoutSeconds, Clock& clock) const
{
    constexpr std::chrono::milliseconds poll{ 50 };
    const auto timeout = std::chrono::milliseconds(qint64(std::ceil(std::max(0.0, timeoutSeconds) * 1000)));
    const Clock::Steady deadline = clock.steadyNow() + timeout;
    for (;;) {
        const std::optional<Clock::Steady> stamp = last(sessionID);
        if (stamp && *stamp >= since)
            return true;
        if (clock.steadyNow() >= deadline)
            return false;
        clock.sleep(poll);
    }
}
