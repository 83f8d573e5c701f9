#pragma once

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
