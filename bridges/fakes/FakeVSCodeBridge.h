#pragma once

#include "bridges/fakes/FakeBridgeRecorder.h"

// Records every VS Code operation and answers from its scripts. "send", "decideNow" and "answerNow" are
// delivered unless scripted otherwise; `openChatNames` cannot tell and `projectWindowOffScreen` is false
// unless scripted. `alone` serialises its jobs for real, as the store relies on.
class FakeVSCodeBridge : public VSCodeBridgeService, public FakeBridgeRecorder
{
public:
    // One job run by `alone`, with the sequence numbers of its start and end.
    struct AloneRun
    {
        Qt::HANDLE thread = nullptr;
        quint64 started = 0;
        quint64 ended = 0;
    };

    FakeVSCodeBridge();

    DeliveryResult alone(const Job& job) override;
    DeliveryResult send(const QString& text, const QString& title, qint32 pid, const QString& folder,
        bool bringForward, const ImageFiles& images, const DeliveredCheck& delivered) override;
    DeliveryResult decideNow(bool allow, const std::optional<PermissionMatch>& request, const QString& title,
        qint32 pid, const QString& folder) override;
    DeliveryResult answerNow(const QList<VSCodeBridge::QuestionPick>& picks, const QString& title, qint32 pid,
        const QString& folder) override;
    std::optional<QStringList> openChatNames(qint32 pid) override;
    bool projectWindowOffScreen(const QString& folder, qint32 pid) override;

    void scriptOpenChatNames(std::optional<QStringList> names);
    void scriptProjectWindowOffScreen(bool offScreen);
    // The time-outs with which `send` asks a given `delivered` check before it "types", in order; it stops at
    // the first true answer and then succeeds without taking a scripted result. Empty (the default): never
    // asks.
    void setDeliveredTimeouts(QList<double> timeouts);

    // Whether the calling thread is running a job of this serialiser.
    bool runsJobOnThisThread() const;
    QList<AloneRun> aloneRuns() const;

private:
    std::mutex m_turn;
    std::deque<std::optional<QStringList>> m_chatNames;
    std::deque<bool> m_offScreen;
    QList<double> m_deliveredTimeouts;
    QList<AloneRun> m_runs;
};
