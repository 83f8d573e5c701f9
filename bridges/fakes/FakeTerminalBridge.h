#pragma once

#include "bridges/fakes/FakeBridgeRecorder.h"

// Records every reply typed into a terminal and answers from its script ("send"; default: delivered).
class FakeTerminalBridge : public TerminalBridgeService, public FakeBridgeRecorder
{
public:
    FakeTerminalBridge();

    TerminalResult send(
        const QString& text, const QString& tty, TerminalBridge::App app, const ImageFiles& images) override;

    // Queues a failure to start the script interpreter with this error text; such failures answer before
    // the outcomes queued with script().
    void scriptLaunchFailure(const QString& text);

private:
    std::deque<QString> m_launchFailures;
};
