#pragma once

#include "bridges/ReplyBridges.h"
#include "platform/automation/Automation.h"

// Types replies into Claude Code's prompt in Terminal, iTerm2 and Ghostty through their scripting, one short
// interpreter run per step, and watches the screen until the prompt box no longer holds the reply. Blocks
// the calling worker thread; takes no lock, so replies to separate terminal chats may overlap.
class SystemTerminalBridge final : public TerminalBridgeService
{
public:
    explicit SystemTerminalBridge(Automation automation);

    TerminalResult send(
        const QString& text, const QString& tty, TerminalBridge::App app, const ImageFiles& images) override;

private:
    struct LaunchFailed
    {
        QString text;
    };

    void deliver(const QString& text, const QString& tty, TerminalBridge::App app, const ImageFiles& images);
    void sendGhostty(const QString& text, const QString& ttyPath, const ImageFiles& images);
    // Runs one script step; answers what follows "OK" and its line feed. Throws a ReplyError or LaunchFailed.
    QString run(const QString& script, const QString& mode, const QString& ttyPath, const QString& text);

    Automation m_automation;
};
