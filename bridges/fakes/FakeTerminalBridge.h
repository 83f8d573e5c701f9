#pragma once

#include "bridges/fakes/FakeBridgeRecorder.h"

// Records every reply typed into a terminal and answers from its script ("send"; default: delivered).
class FakeTerminalBridge : public TerminalBridgeService, public FakeBridgeRecorder
{
public:
    FakeTerminalBridge();

    DeliveryResult send(
        const QString& text, const QString& tty, TerminalBridge::App app, const ImageFiles& images) override;
};
