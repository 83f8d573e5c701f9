#pragma once

#include "store/SessionModel.h"

#include <QJsonObject>

// The store of every Claude Code session and of the notch panel's view state.
class AgentStore
{
public:
    // Answers a held PermissionRequest with `decision` on its connection, which then ends; a request without
    // a connection is left alone.
    static void send(const PendingPermission& permission, const QJsonObject& decision);
};
