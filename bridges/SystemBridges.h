#pragma once

#include "bridges/BridgeSerialiser.h"
#include "bridges/SystemDesktopBridge.h"
#include "bridges/SystemTerminalBridge.h"
#include "bridges/SystemVSCodeBridge.h"

// The reply bridges as the application hands them to the store: the terminal bridge, and the VS Code and
// desktop bridges sharing the one serialiser of automation jobs.
class SystemBridges
{
public:
    explicit SystemBridges(Automation automation)
        : serialiser(automation)
        , terminal(automation)
        , vscode(automation, serialiser)
        , desktop(automation, serialiser, vscode)
    {
    }

    BridgeSerialiser serialiser;
    SystemTerminalBridge terminal;
    SystemVSCodeBridge vscode;
    SystemDesktopBridge desktop;
};
