#pragma once

#include "bridges/ReplyError.h"

#include <functional>
#include <utility>

// Returns the user to the application, window and desktop they were in after a job brought another
// application forward. run() does it once; dropping a put-back without running it leaves the application the
// job brought forward in front, for the user to finish there.
class PutBack
{
public:
    PutBack() = default;
    explicit PutBack(std::function<void()> action)
        : m_action(std::move(action))
    {
    }

    void run()
    {
        if (auto action = std::exchange(m_action, nullptr))
            action();
    }
    explicit operator bool() const { return bool(m_action); }

private:
    std::function<void()> m_action;
};

// Runs the rest of a job that holds `putBack`. A reply error leaves the put-back to the job, which runs or
// drops it as the outcome asks; any other exception (a failure of the system itself) puts the user back
// before it passes on.
template <typename Steps> void putBackOnException(PutBack& putBack, Steps&& steps)
{
    try {
        steps();
    } catch (const ReplyError&) {
        throw;
    } catch (...) {
        putBack.run();
        throw;
    }
}
