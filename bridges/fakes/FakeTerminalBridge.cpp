/*
 * Logs each send and then answers from two queues, launch failures ahead of the outcomes queued
 * with script().
 */
#include "bridges/fakes/FakeTerminalBridge.h"

using namespace Qt::StringLiterals;

FakeTerminalBridge::FakeTerminalBridge()
    : FakeBridgeRecorder({ u"send"_s })
{
}

TerminalResult FakeTerminalBridge::send(
    const QString& text, const QString& tty, TerminalBridge::App app, const ImageFiles& images)
{
    record(u"send"_s,
        {
            { u"text"_s, text },
            { u"tty"_s, tty },
            { u"app"_s, QVariant::fromValue(app) },
            { u"images"_s, QVariant::fromValue(images) },
        });
    // A launch failure leaves the other queue untouched: with one entry in each, the first send
    // fails to launch and the second takes the scripted outcome.
    if (const QString launch = next(m_launchFailures, QString()); !launch.isEmpty())
        return TerminalFailure::launchFailed(launch);
    return nextResult(u"send"_s);
}

void FakeTerminalBridge::scriptLaunchFailure(const QString& text)
{
    const std::lock_guard lock(m_mutex);
    m_launchFailures.push_back(text);
}
