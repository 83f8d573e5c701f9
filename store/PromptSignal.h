#pragma once

#include "platform/Clock.h"

#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

// When each chat's latest prompt arrived, stamped on the hook connection's thread before the store's own
// handling waits for the GUI thread, so a reply job can tell at once that its text reached Claude Code.
class PromptSignal
{
public:
    static PromptSignal& shared();

    void stamp(const QString& sessionID, Clock::Steady at);
    std::optional<Clock::Steady> last(const QString& sessionID) const;

    // Blocks the calling worker thread until a prompt of the chat stamped at or after `since` is known, for
    // at most `timeoutSeconds` of `clock`'s steady time, polling every 0.05 s with the lock held only for the
    // read. The stamp is looked at before the deadline, so a time-out of 0 still checks once.
    bool wait(const QString& sessionID, Clock::Steady since, double timeoutSeconds, Clock& clock) const;

private:
    mutable std::mutex m_lock;
    QHash<QString, Clock::Steady> m_last;
};
