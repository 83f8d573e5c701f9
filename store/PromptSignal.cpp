#include "store/PromptSignal.h"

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
