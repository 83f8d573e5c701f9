#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

// Runs another program as a child process and reports once, when it is over: an argument vector (never a
// shell), exactly the environment given, optional data for its standard input, bounded output and a time
// limit. Whatever ends the run (exit, time limit, too much output, the watcher's word, a stop from another
// thread), the child is gone afterwards: it is sent SIGTERM, then SIGKILL after a short grace, and reaped.
// Blocks its thread; call it from a worker, never from the GUI thread.
class ChildProgram
{
public:
    // Ends a run from another thread, for a cancel button. One Stop serves one run.
    class Stop
    {
    public:
        Stop();
        ~Stop();
        Stop(const Stop&) = delete;
        Stop& operator=(const Stop&) = delete;

        void request();
        bool requested() const { return m_requested.load(); }
        int descriptor() const { return m_fd; }

    private:
        int m_fd = -1;
        std::atomic<bool> m_requested{ false };
    };

    struct Request
    {
        QString program; // an absolute path; no PATH search
        QStringList arguments;
        QStringList environment; // "NAME=value" entries; the child sees only these
        QString workingDirectory; // empty: ours
        // Written to the child's standard input; without it the input is the null device. The input closes
        // once written unless keepInputOpen, when it stays open until the run ends (a program that treats the
        // end of its input as the end of the conversation).
        std::optional<QByteArray> input;
        bool keepInputOpen = false;
        bool mergeErrors = false; // standard error into the output; otherwise the null device
        bool keepOutput = true; // false: output only goes to the watcher (and is still bounded)
        qsizetype outputLimit = 1 << 20;
        std::chrono::milliseconds timeLimit{ 10'000 };
        std::chrono::milliseconds grace{ 500 };
        // Sees the output as it arrives, and an empty piece at its end; returning true ends the run there.
        std::function<bool(const QByteArray& piece)> watch;
    };

    enum class End {
        exited, // status holds the exit status
        signalled, // status holds the signal that ended it
        notStarted, // the program could not be run
        timedOut,
        tooMuchOutput,
        watcherDone, // the watcher ended the run
        stopped, // Stop::request()
    };

    struct Result
    {
        End end = End::notStarted;
        int status = -1;
        QByteArray output;

        bool succeeded() const { return end == End::exited && status == 0; }
    };

    static Result run(const Request& request, Stop* stop = nullptr);

    // This process's environment without the variables whose names begin with any of the prefixes
    // (case-sensitive).
    static QStringList environmentWithout(const QStringList& prefixes);
};
