#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

class QThreadPool;

// The threads of one report, kept for all of its steps. A step's jobs are shared out among the threads that
// have joined; between steps the helpers wait awake for a moment, since a step often follows within a
// millisecond or two and waking a sleeping thread can take longer than that. Helpers that join late take
// part from the step then running; none is waited for.
class WorkTeam
{
public:
    using Job = std::function<void(std::size_t worker, std::size_t job)>;

    // Starts `helpers` helpers on `pool`. Workers are numbered 0 (the caller) to `helpers`.
    WorkTeam(QThreadPool& pool, std::size_t helpers);
    // Sends the helpers home and waits until every one of them has left.
    ~WorkTeam();

    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;

    std::size_t workers() const { return m_helpers + 1; }

    // Runs job(worker, 0) to job(worker, count - 1) on the caller and the helpers, and returns when all are
    // done.
    void run(std::size_t count, const Job& job);

private:
    struct Step
    {
        const Job* job = nullptr;
        std::size_t count = 0;
        std::atomic<std::size_t> next = 0;
        std::atomic<std::size_t> done = 0;
    };

    void help(std::size_t worker);
    static void work(Step& step, std::size_t worker);

    QThreadPool& m_pool;
    const std::size_t m_helpers;
    std::mutex m_lock;
    Step* m_step = nullptr; // guarded by m_lock
    bool m_quit = false; // guarded by m_lock
    std::atomic<unsigned> m_generation = 0; // moves on with every step and at the end
    std::atomic<std::size_t> m_inside = 0; // helpers working on a step
};
