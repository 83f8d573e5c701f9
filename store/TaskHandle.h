#pragma once

#include <atomic>
#include <memory>

// A handle on a running asynchronous job of the store: the job checks it between its steps and ends once it
// was cancelled. Copies share one flag.
class TaskHandle
{
public:
    void cancel() { m_cancelled->store(true); }
    bool isCancelled() const { return m_cancelled->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};
