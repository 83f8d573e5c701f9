#pragma once

#include "store/AgentStore.h"

#include <QList>
#include <QSet>
#include <QString>

class Accessibility;
class Workspace;

// The ids of the VS Code chats the user is looking at: the chat's VS Code process is the frontmost
// application and its focused window's title, up to the first " — ", names the chat's tab. Blocks on the
// accessibility calls; runs in the seen-watcher's detached work. Any failing call counts as not seen.
QSet<QString> seenChats(
    const QList<SeenCandidate>& candidates, Workspace& workspace, Accessibility& accessibility);
