#pragma once

#include "platform/automation/Automation.h"

#include <QSet>

// Makes VS Code expose its accessibility tree for the length of one job (VS Code builds it only for screen
// readers), and switches it off again on every way out. When the user switched VS Code's own screen-reader
// support off, the tree is left on for that process, so later jobs skip the wait.
class AccessibilitySwitch
{
public:
    AccessibilitySwitch(const Automation& automation, QSet<qint32>& keptOn, AXElement app, qint32 pid);
    ~AccessibilitySwitch();
    AccessibilitySwitch(const AccessibilitySwitch&) = delete;
    AccessibilitySwitch& operator=(const AccessibilitySwitch&) = delete;

    // Whether the user's VS Code settings switch its screen-reader support off; read at every use.
    static bool screenReaderModeOff(const QString& home);

private:
    AXElement m_app;
    bool m_off;
};
