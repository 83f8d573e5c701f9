#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// Runs the script interpreter with an argument vector, never through a shell: script text and the data it
// works on stay separate arguments.
class ScriptRunner
{
public:
    struct Result
    {
        std::optional<QString> launchError; // set when the interpreter could not be started
        int exitStatus = 0;
        QString out; // standard output and error, decoded as UTF-8 with invalid bytes replaced
        QString err;
    };

    virtual ~ScriptRunner() = default;
    // Blocks the calling worker thread until the interpreter exits or `timeout` passes (then it is killed
    // and the run counts as failed).
    virtual Result run(const QStringList& arguments, std::chrono::milliseconds timeout) = 0;
};

// The real interpreter as a child process; tests point `program` at a stand-in.
class ProcessScriptRunner final : public ScriptRunner
{
public:
    explicit ProcessScriptRunner(QString program = QStringLiteral("/usr/bin/osascript"));
    Result run(const QStringList& arguments, std::chrono::milliseconds timeout) override;

private:
    QString m_program;
};
