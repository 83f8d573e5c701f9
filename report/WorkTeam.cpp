#include "report/WorkTeam.h"

#include <QThreadPool>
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

// How long a helper waits awake for the next step before it sleeps.
constexpr auto awake = std::chrono::milliseconds(3);

} // namespace

WorkTeam::WorkTeam(QThreadPool& pool, std::size_t helpers)
    : m_pool(pool)
    , m_helpers(helpers)
{
    for (std::size_t i = 1; i <= m_helpers; ++i)
        m_pool.start([this, i] { help(i); });
}

WorkTeam::~WorkTeam()
{
    {
        std::lock_guard guard(m_lock);
        m_quit = true;
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_generation.notify_all();
    // Helpers still queued behind other work start, see the end and leave.
    m_pool.waitForDone();
}

void WorkTeam::work(Step& step, std::size_t worker)
{
    for (std::size_t i = step.next++; i < step.count; i = step.next++) {
        (*step.job)(worker, i);
        step.done.fetch_add(1, std::memory_order_release);
    }
}

void WorkTeam::run(std::size_t count, const Job& job)
{
    if (count == 0)
        return;
    Step step;
    step.job = &job;
    step.count = count;
    {
        std::lock_guard guard(m_lock);
        m_step = &step;
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_generation.notify_all();
    work(step, 0);
    while (step.done.load(std::memory_order_acquire) < count)
        relax();
    // No helper enters the step once it is withdrawn; those inside find nothing left and leave.
    {
        std::lock_guard guard(m_lock);
        m_step = nullptr;
    }
    while (m_inside.load(std::memory_order_acquire) > 0)
        relax();
}

void WorkTeam::help(std::size_t worker)
{
    unsigned seen = 0;
    bool first = true;
    for (;;) {
        if (!first) {
            const auto until = std::chrono::steady_clock::now() + awake;
            unsigned spins = 0;
            while (m_generation.load(std::memory_order_acquire) == seen) {
                relax();
                if (++spins % 256 == 0 && std::chrono::steady_clock::now() > until) {
                    m_generation.wait(seen, std::memory_order_acquire);
                    break;
                }
            }
        }
        first = false;
        Step* step = nullptr;
        {
            std::lock_guard guard(m_lock);
            if (m_quit)
                return;
            seen = m_generation.load(std::memory_order_relaxed);
            step = m_step;
            if (step)
                m_inside.fetch_add(1, std::memory_order_relaxed);
        }
        if (step) {
            work(*step, worker);
            m_inside.fetch_sub(1, std::memory_order_release);
        }
    }
}
