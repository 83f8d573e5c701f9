#pragma once

#include "bridges/ReplyBridges.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <mutex>

// One operation asked of a fake bridge.
struct FakeBridgeCall
{
    QString operation;
    QVariantMap arguments; // by parameter name
    Qt::HANDLE thread = nullptr;
    bool onMainThread = false;
    bool insideAlone = false; // the call came from inside a job run by a fake serialiser
    quint64 sequence = 0; // order of calling, across every fake bridge of the process

    template <typename T> T argument(const QString& name) const { return arguments.value(name).value<T>(); }
};

// What the fake bridges share: a thread-safe record of every call, and per-operation scripts of answers. Each
// answer is taken from the front of its operation's queue; an empty queue gives the operation's default.
class FakeBridgeRecorder
{
public:
    QList<FakeBridgeCall> calls() const;
    QList<FakeBridgeCall> calls(const QString& operation) const;
    QStringList operations() const;
    void clearCalls();

    // Queues the outcome of a later call of `operation` (one that returns a delivery result).
    void script(const QString& operation, DeliveryResult result);

    // Runs on the calling thread after a call was recorded and before it is answered; a test can block there.
    void setOnCall(std::function<void(const FakeBridgeCall&)> hook);

protected:
    explicit FakeBridgeRecorder(QStringList deliveryOperations);
    ~FakeBridgeRecorder() = default;

    // Records a call and runs the hook; returns the call's sequence number.
    quint64 record(const QString& operation, QVariantMap arguments);
    // Adds what became known during the call to its record.
    void amend(quint64 sequence, const QString& key, const QVariant& value);
    DeliveryResult nextResult(const QString& operation);

    template <typename T> T next(std::deque<T>& queue, T fallback)
    {
        const std::lock_guard lock(m_mutex);
        if (!queue.empty()) {
            fallback = std::move(queue.front());
            queue.pop_front();
        }
        return fallback;
    }

    static quint64 nextSequence();
    // Set by a fake serialiser on the thread whose job it runs.
    static const void*& currentSerialiser();

    mutable std::mutex m_mutex;

private:
    const QStringList m_deliveryOperations;
    QList<FakeBridgeCall> m_calls;
    QHash<QString, std::deque<DeliveryResult>> m_results;
    std::function<void(const FakeBridgeCall&)> m_onCall;
};
