#pragma once

#include "bridges/ReplyBridges.h"
#include "store/WeekReportService.h"

// What the application hands the store for services whose own folders are not wired in yet. None of them
// pretends to work: the VS Code and desktop bridges report their application as not running (as the real
// ones do on Linux, where the applications they drive do not exist), the week report does nothing.

class NoWeekReport final : public WeekReportService
{
public:
    void refreshSummary() override { }
    void openDetails() override { }
};

class AbsentVSCodeBridge final : public VSCodeBridgeService
{
public:
    DeliveryResult alone(const Job& job) override { return job(); }
    DeliveryResult send(const QString&, const QString&, qint32, const QString&, bool, const ImageFiles&,
        const DeliveredCheck&) override
    {
        return ReplyError::Case::appNotRunning;
    }
    DeliveryResult decideNow(
        bool, const std::optional<PermissionMatch>&, const QString&, qint32, const QString&) override
    {
        return ReplyError::Case::appNotRunning;
    }
    DeliveryResult answerNow(
        const QList<VSCodeBridge::QuestionPick>&, const QString&, qint32, const QString&) override
    {
        return ReplyError::Case::appNotRunning;
    }
    std::optional<QStringList> openChatNames(qint32) override { return std::nullopt; }
    bool projectWindowOffScreen(const QString&, qint32) override { return false; }
};

class AbsentDesktopBridge final : public DesktopBridgeService
{
public:
    DeliveryResult reply(const QString&, const QString&, const ImageFiles&) override
    {
        return ReplyError::Case::desktopNotRunning;
    }
    DeliveryResult decide(bool, const PermissionMatch&, const QString&) override
    {
        return ReplyError::Case::desktopNotRunning;
    }
    DeliveryResult answer(const QList<VSCodeBridge::QuestionPick>&, const QString&) override
    {
        return ReplyError::Case::desktopNotRunning;
    }
    std::optional<DesktopBridge::Record> record(const QString&) override { return std::nullopt; }
};
