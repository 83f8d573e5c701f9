#pragma once

#include "platform/Clock.h"
#include "platform/automation/Accessibility.h"
#include "platform/automation/EventPoster.h"
#include "platform/automation/Pasteboard.h"
#include "platform/automation/ScriptRunner.h"
#include "platform/automation/SpaceAnchor.h"
#include "platform/automation/WindowList.h"
#include "platform/automation/Workspace.h"

#include <QString>
#include <memory>

// The facilities the reply bridges drive other applications with, handed to them together.
struct Automation
{
    Accessibility& accessibility;
    EventPoster& events;
    WindowList& windows;
    Workspace& workspace;
    Pasteboard& pasteboard;
    ImageLoader& images;
    ScriptRunner& scripts;
    SpaceAnchors& anchors;
    Clock& clock;
    QString home; // the user's home folder, for the settings and records the bridges read
};

// This system's facilities. X11 lets any client read and drive others, so trust is granted; the applications
// the bridges drive (VS Code's and the Claude app's macOS builds, Terminal, iTerm2, Ghostty) are not found,
// no window list or accessibility tree is offered, and anchors remember no space.
class SystemAutomation
{
public:
    explicit SystemAutomation(Clock& clock);
    ~SystemAutomation();

    Automation automation();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    Clock& m_clock;
};
