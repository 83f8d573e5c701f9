#include "bridges/Delivery.h"
#include "bridges/SystemVSCodeBridge.h"

DeliveryResult SystemVSCodeBridge::decideNow(bool allow, const std::optional<PermissionMatch>& request,
    const QString& title, qint32 pid, const QString& folder)
{
    return delivery([&] { decide(allow, request, title, pid, folder); });
}

DeliveryResult SystemVSCodeBridge::answerNow(
    const QList<VSCodeBridge::QuestionPick>& picks, const QString& title, qint32 pid, const QString& folder)
{
    return delivery([&] { answer(picks, title, pid, folder); });
}

void SystemVSCodeBridge::decide(
    bool, const std::optional<PermissionMatch>&, const QString& title, qint32 pid, const QString&)
{
    start(title, pid);
    throw ReplyError(ReplyError::Case::permissionNotFound);
}

void SystemVSCodeBridge::answer(
    const QList<VSCodeBridge::QuestionPick>&, const QString& title, qint32 pid, const QString&)
{
    start(title, pid);
    throw ReplyError(ReplyError::Case::questionNotFound);
}
