/*
 * Runs one child process per call, waits for it and reports every outcome through the result's
 * fields.
 */
#include "platform/automation/ScriptRunner.h"

#include <QProcess>

using namespace Qt::StringLiterals;

ProcessScriptRunner::ProcessScriptRunner(QString program)
    : m_program(std::move(program))
{
}

ScriptRunner::Result ProcessScriptRunner::run(const QStringList& arguments, std::chrono::milliseconds timeout)
{
    Result result;
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(arguments);
    // A script that reads its input meets the end at once instead of waiting until the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        // exitStatus is still 0 here, so callers must check launchError first.
        result.launchError = process.errorString();
        return result;
    }
    // QProcess drains both pipes while it waits, so a chatty child never blocks on a full pipe.
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        // Collects the killed child before its QProcess is destroyed.
        process.waitForFinished();
        result.exitStatus = -1;
        result.err = u"timed out"_s;
        return result;
    }
    // After a crash exitCode has no meaning, so -1 stands for it.
    result.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
