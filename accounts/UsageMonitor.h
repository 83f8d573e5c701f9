#pragma once

#include "accounts/UsageLimits.h"
#include "platform/ChildProgram.h"
#include "store/UsageMonitorService.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

class Clock;
class Executor;

// Keeps the usage limits of the account Claude Code is signed in with, read from the `claude` program over
// its stream-JSON control protocol, one child process per read and at most one at a time. Lives on the GUI
// thread; the program runs on a worker.
class UsageMonitor : public QObject, public UsageMonitorService
{
    Q_OBJECT

public:
    // What the monitor needs of the accounts model.
    class Accounts
    {
    public:
        virtual ~Accounts() = default;
        // Reads Claude Code's current login and adopts it, then runs `then` on the GUI thread (at once when
        // account switching is off or a switch is under way).
        virtual void sync(std::function<void()> then) = 0;
        virtual int generation() const = 0; // grows whenever the active account changes
        virtual bool switching() const = 0;
        virtual std::optional<UsageLimits> lastSeen() const = 0;
        virtual void record(const std::optional<UsageLimits>& limits) = 0;
    };

    // Runs the usage query against the program at the path; blocking, on a worker thread.
    using Ask = std::function<std::optional<QJsonObject>(const QString& cli)>;

    static constexpr std::chrono::seconds timerInterval{ 300 };
    static constexpr std::chrono::seconds unforcedGap{ 60 };
    static constexpr std::chrono::milliseconds syncAfterFailure{ 1500 };
    static constexpr std::array<std::chrono::seconds, 2> retryDelays{ std::chrono::seconds(15),
        std::chrono::seconds(60) };
    static constexpr std::chrono::seconds answerBound{ 10 };

    UsageMonitor(Accounts& accounts, Clock& clock, Executor& executor,
        std::function<std::optional<QString>()> findCLI, Ask ask, QObject* parent = nullptr);

    void start(); // a forced read, then an unforced one every 300 seconds
    void refresh(bool force) override;
    void accountChanged();

    const std::optional<UsageLimits>& limits() const { return m_limits; }
    bool reading() const { return m_reading; }
    bool retryPending() const { return m_retryPending; }

    // The `claude` program: ~/.local/bin/claude, ~/.claude/local/claude, then the folders of PATH, then the
    // newest build inside an editor's Claude Code extension.
    static std::optional<QString> findCLI(const QString& home, const QString& pathVariable);
    // The child program of the query, without its reader.
    static ChildProgram::Request query(const QString& cli, std::chrono::milliseconds bound = answerBound);
    // The query itself, against the program at `cli`, bounded by `bound`; the answer or none.
    static std::optional<QJsonObject> ask(const QString& cli, std::chrono::milliseconds bound = answerBound);
    static std::optional<UsageLimits> aged(const std::optional<UsageLimits>& base,
        const std::optional<UsageLimits>& current, const QDateTime& now);

Q_SIGNALS:
    void changed(); // limits changed

private:
    void startRead(const QString& cli);
    void finish(const std::optional<UsageLimits>& limits, int gen);
    void scheduleRetry();
    void cancelRetry();
    void publish(const std::optional<UsageLimits>& limits);
    void tick();

    Accounts& m_accounts;
    Clock& m_clock;
    Executor& m_executor;
    std::function<std::optional<QString>()> m_findCLI;
    Ask m_ask;

    std::optional<UsageLimits> m_limits;
    std::optional<std::chrono::steady_clock::time_point> m_lastRead;
    bool m_reading = false;
    int m_limitsGen = 0;
    int m_retries = 0;
    int m_retryGen = 0;
    bool m_retryPending = false;
    quint64 m_retryTicket = 0; // a retry fires only while its ticket is the latest
};
