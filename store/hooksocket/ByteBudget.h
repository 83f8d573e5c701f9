#pragma once

#include <QtGlobal>
#include <atomic>

// A bound on the bytes that many threads hold at once, taken and given back in parts.
class ByteBudget
{
public:
    explicit ByteBudget(qsizetype limit)
        : m_limit(limit)
    {
    }

    void setLimit(qsizetype limit) { m_limit = limit; }

    // Takes `bytes` unless the total would pass the limit; then takes nothing.
    bool take(qsizetype bytes)
    {
        const qsizetype limit = m_limit;
        qsizetype held = m_held.load();
        do {
            if (bytes > limit - held)
                return false;
        } while (!m_held.compare_exchange_weak(held, held + bytes));
        return true;
    }

    void give(qsizetype bytes) { m_held -= bytes; }

    qsizetype held() const { return m_held; }

    // Bytes one holder has taken, given back when it ends however it ends.
    class Share
    {
    public:
        explicit Share(ByteBudget& budget)
            : m_budget(budget)
        {
        }
        ~Share() { m_budget.give(m_bytes); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        bool take(qsizetype bytes)
        {
            if (!m_budget.take(bytes))
                return false;
            m_bytes += bytes;
            return true;
        }

    private:
        ByteBudget& m_budget;
        qsizetype m_bytes = 0;
    };

private:
    std::atomic<qsizetype> m_limit;
    std::atomic<qsizetype> m_held = 0;
};
