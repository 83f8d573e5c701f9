/*
 * Passes a decision to the permission's connection; without a connection nothing is sent.
 */
#include "store/AgentStore.h"
#include "store/hooksocket/AnswerLine.h"

void AgentStore::send(const PendingPermission& permission, const QJsonObject& decision)
{
    if (permission.connection)
        AnswerLine::send(*permission.connection, decision);
}
