#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

class Executor;

// The threads of one report, kept for all of its steps. A step's jobs are shared out among the threads that
// have joined; between steps the helpers wait awake for a moment, enough for a step that follows at once,
// then asleep: threads spinning longer take cores from those still working, ours or another program's.
// Helpers that join late take part from the step then running; none is waited for, so a team works (alone)
// where no helper can start.
class WorkTeam
{
public:
    using Job = std::function<void(std::size_t worker, std::size_t job)>;

    // Sends `helpers` helpers to the pool named `pool` of `executor`: the first, which sends more. Workers
    // are numbered 0 (the caller) to `helpers`.
    WorkTeam(Executor& executor, const QString& pool, std::size_t helpers);
    // Sends the helpers home; those that have not started yet find the team over when they do.
    ~WorkTeam();

    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;

    std::size_t workers() const { return m_shared->helpers + 1; }

    // Runs job(worker, 0) to job(worker, count - 1) on the caller and the helpers, and returns when all are
    // done. Once its own share is done the caller waits awake only for a moment, then asleep, for the last
    // jobs of the others (a large transcript can take a while).
    void run(std::size_t count, const Job& job);

private:
    struct Step
    {
        const Job* job = nullptr;
        std::size_t count = 0;
        std::atomic<std::size_t> next = 0;
        std::atomic<std::size_t> done = 0;
    };
    // What the helpers share with the team; they hold it, so that one starting after the team is gone
    // finds it over.
    struct Shared
    {
        Shared(Executor& executor, const QString& pool, std::size_t helpers)
            : executor(executor)
            , pool(pool)
            , helpers(helpers)
        {
        }

        Executor& executor;
        const QString pool;
        const std::size_t helpers;
        std::mutex lock;
        Step* step = nullptr; // guarded by lock
        bool quit = false; // guarded by lock
        std::atomic<unsigned> generation = 0; // moves on with every step and at the end
        std::atomic<std::size_t> inside = 0; // helpers working on a step
    };

    // Sends helper `worker` if the team has one of that number. The executor outlives the helpers' jobs,
    // since it runs them.
    static void send(const std::shared_ptr<Shared>& shared, std::size_t worker);
    static void help(const std::shared_ptr<Shared>& shared, std::size_t worker);
    static void work(Step& step, std::size_t worker);

    const std::shared_ptr<Shared> m_shared;
};
