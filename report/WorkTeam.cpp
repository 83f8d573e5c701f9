#include "report/WorkTeam.h"

#include "platform/Executor.h"

#include <chrono>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

void relax()
{
#if defined(__x86_64__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// How long a thread waits awake for a change before it sleeps: a wake-up costs tens of microseconds.
constexpr auto awake = std::chrono::microseconds(250);

// Waits until `value` is no longer `seen`: awake for a moment, then asleep until notified. Returns the value
// found.
template <typename T> T awaitChange(const std::atomic<T>& value, T seen)
{
    const auto until = std::chrono::steady_clock::now() + awake;
    unsigned spins = 0;
    for (;;) {
        const T now = value.load(std::memory_order_acquire);
        if (now != seen)
            return now;
        relax();
        if (++spins % 256 == 0 && std::chrono::steady_clock::now() > until) {
            value.wait(seen, std::memory_order_acquire);
            return value.load(std::memory_order_acquire);
        }
    }
}

} // namespace

WorkTeam::WorkTeam(Executor& executor, const QString& pool, std::size_t helpers)
    : m_shared(std::make_shared<Shared>(executor, pool, helpers))
{
    send(m_shared, 1);
}

void WorkTeam::send(const std::shared_ptr<Shared>& shared, std::size_t worker)
{
    if (worker <= shared->helpers)
        shared->executor.detached(shared->pool, [shared, worker] { help(shared, worker); });
}

WorkTeam::~WorkTeam()
{
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->quit = true;
        m_shared->generation.fetch_add(1, std::memory_order_release);
    }
    m_shared->generation.notify_one();
}

void WorkTeam::work(Step& step, std::size_t worker)
{
    for (std::size_t i = step.next++; i < step.count; i = step.next++) {
        (*step.job)(worker, i);
        // The caller may be asleep waiting for the last job.
        if (step.done.fetch_add(1, std::memory_order_release) + 1 == step.count)
            step.done.notify_all();
    }
}

void WorkTeam::run(std::size_t count, const Job& job)
{
    if (count == 0)
        return;
    Shared& shared = *m_shared;
    Step step;
    step.job = &job;
    step.count = count;
    {
        std::lock_guard guard(shared.lock);
        shared.step = &step;
        shared.generation.fetch_add(1, std::memory_order_release);
    }
    shared.generation.notify_one();
    work(step, 0);
    for (std::size_t done = step.done.load(std::memory_order_acquire); done < count;)
        done = awaitChange(step.done, done);
    // No helper enters the step once it is withdrawn; those inside find nothing left and leave.
    {
        std::lock_guard guard(shared.lock);
        shared.step = nullptr;
    }
    for (std::size_t inside = shared.inside.load(std::memory_order_acquire); inside > 0;)
        inside = awaitChange(shared.inside, inside);
}

void WorkTeam::help(const std::shared_ptr<Shared>& team, std::size_t worker)
{
    Shared& shared = *team;
    {
        std::lock_guard guard(shared.lock);
        if (shared.quit)
            return;
    }
    // Sending a helper wakes a thread, which can cost the sender a tenth of a millisecond; so the caller
    // sends only the first, which sends the others while the caller starts work.
    if (worker == 1) {
        for (std::size_t i = 2; i <= shared.helpers; ++i)
            send(team, i);
    }
    unsigned seen = 0;
    bool first = true;
    for (;;) {
        if (!first) {
            awaitChange(shared.generation, seen);
            // Waking a sleeping thread costs the waker tens of microseconds, which adds up when one thread
            // wakes all: so whoever changes the generation wakes one helper, and each helper that sees the
            // change two more.
            shared.generation.notify_one();
            shared.generation.notify_one();
        }
        first = false;
        Step* step = nullptr;
        {
            std::lock_guard guard(shared.lock);
            if (shared.quit)
                return;
            seen = shared.generation.load(std::memory_order_relaxed);
            step = shared.step;
            if (step)
                shared.inside.fetch_add(1, std::memory_order_relaxed);
        }
        if (step) {
            work(*step, worker);
            if (shared.inside.fetch_sub(1, std::memory_order_release) == 1)
                shared.inside.notify_all();
        }
    }
}
