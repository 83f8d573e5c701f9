#include "app/seen/SeenChats.h"

#include "bridges/VSCodeBridge.h"
#include "platform/automation/Accessibility.h"
#include "platform/automation/Workspace.h"

using namespace Qt::StringLiterals;

QSet<QString> seenChats(
    const QList<SeenCandidate>& candidates, Workspace& workspace, Accessibility& accessibility)
{
    QSet<QString> seen;
    const std::optional<Workspace::Application> front = workspace.frontmost();
    if (!front || front->pid <= 0)
        return seen;
    std::optional<QString> tab;
    for (const SeenCandidate& candidate : candidates) {
        if (candidate.title.isEmpty() || candidate.pid != front->pid)
            continue;
        if (!tab) {
            const std::optional<AXElement> window
                = accessibility.application(front->pid).attribute("AXFocusedWindow"_L1).element();
            const QString title = window ? AX::string(*window, "AXTitle"_L1) : QString();
            if (title.isEmpty())
                return seen;
            tab = title.section(u" — "_s, 0, 0);
        }
        if (VSCodeBridge::matchesTitle(*tab, candidate.title))
            seen.insert(candidate.id);
    }
    return seen;
}
