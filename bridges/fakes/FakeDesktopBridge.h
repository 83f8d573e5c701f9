#pragma once

#include "bridges/fakes/FakeBridgeRecorder.h"

class FakeVSCodeBridge;

// Records every desktop-app operation and answers from its scripts: "reply", "decide" and "answer" are
// delivered unless scripted otherwise; `record` cannot tell unless scripted. Given a serialiser, the three
// jobs run inside its `alone`, as the real ones do.
class FakeDesktopBridge : public DesktopBridgeService, public FakeBridgeRecorder
{
public:
    explicit FakeDesktopBridge(FakeVSCodeBridge* serialiser = nullptr);

    DeliveryResult reply(const QString& text, const QString& sessionID, const ImageFiles& images) override;
    DeliveryResult decide(bool allow, const PermissionMatch& request, const QString& sessionID) override;
    DeliveryResult answer(const QList<VSCodeBridge::QuestionPick>& picks, const QString& sessionID) override;
    std::optional<DesktopBridge::Record> record(const QString& forSession) override;

    void scriptRecord(std::optional<DesktopBridge::Record> record);

private:
    DeliveryResult job(const QString& operation, QVariantMap arguments);

    FakeVSCodeBridge* m_serialiser;
    std::deque<std::optional<DesktopBridge::Record>> m_records;
};
