#pragma once

#include "bridges/PutBack.h"
#include "platform/Clock.h"
#include "platform/automation/Automation.h"

#include <QSet>
#include <mutex>
#include <optional>

// Runs the automation jobs of VS Code and the desktop app one at a time, and returns the user to their place
// afterwards. One per process; every job of both bridges goes through the same one.
class BridgeSerialiser
{
public:
    // Where the user was when a step of the running job brought VS Code's project window forward on its own.
    struct BroughtFrom
    {
        std::optional<Workspace::Application> previous;
        std::shared_ptr<SpaceAnchor> anchor;
        Clock::Steady at;
    };

    explicit BridgeSerialiser(Automation automation);

    // Runs `job` on the calling worker thread while no other job runs; afterwards, on every way out (value,
    // error, exception), returns to the place a step of the job recorded in `broughtFrom`, and only then lets
    // the next job in.
    template <typename Job> auto alone(Job&& job) -> decltype(job())
    {
        {
            const std::lock_guard line(m_line);
            ++m_waiting;
        }
        const std::lock_guard turn(m_turn);
        {
            const std::lock_guard line(m_line);
            --m_waiting;
        }
        const ReturnStep returnStep(*this);
        return job();
    }

    // Hands over the place an earlier step of this job recorded, if it is younger than 15 seconds; an older
    // one is dropped and its anchor closed. Always leaves `broughtFrom` empty.
    std::optional<std::pair<std::optional<Workspace::Application>, std::shared_ptr<SpaceAnchor>>>
    takeBroughtFrom();

    // Brings `window` of process `pid` forward and returns how to put the user back. Blocks 0.4 to 3.4 s.
    PutBack bringForward(const AXElement& window, qint32 pid);

    // Recorded by the project-window step of a chat lookup; only while the job holds the turn.
    void recordBroughtFrom(BroughtFrom record) { m_broughtFrom = std::move(record); }

    // Jobs that asked for the turn and have not got it yet.
    int waiting() const;
    // For a background scan that must never delay a job: the turn if it is free right now.
    std::unique_lock<std::mutex> tryTurn() { return std::unique_lock(m_turn, std::try_to_lock); }

    // VS Code processes whose accessibility tree stays switched on between jobs; touched only under the turn.
    QSet<qint32>& keptOn() { return m_keptOn; }

private:
    struct ReturnStep
    {
        explicit ReturnStep(BridgeSerialiser& serialiser)
            : serialiser(serialiser)
        {
        }
        ~ReturnStep() { serialiser.returnToUser(); }
        BridgeSerialiser& serialiser;
    };
    void returnToUser();

    Automation m_automation;
    QSet<qint32> m_keptOn;
    std::mutex m_turn;
    mutable std::mutex m_line;
    int m_waiting = 0;
    std::optional<BroughtFrom> m_broughtFrom;
};
