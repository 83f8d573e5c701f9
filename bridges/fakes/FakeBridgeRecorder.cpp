/*
 * Keeps a log of calls and queues of scripted results behind one mutex, which subclasses also take
 * for their own queues. A subclass operation calls record() first and then nextResult() or next(),
 * so the hook has returned before an answer is chosen and may still script it. The sequence
 * counter and the serialiser marker are static, so calls on different fakes can be ordered and a
 * fake can tell that it runs inside another one's job.
 */
#include "bridges/fakes/FakeBridgeRecorder.h"

#include <QCoreApplication>
#include <atomic>

FakeBridgeRecorder::FakeBridgeRecorder(QStringList deliveryOperations)
    : m_deliveryOperations(std::move(deliveryOperations))
{
}

QList<FakeBridgeCall> FakeBridgeRecorder::calls() const
{
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

QList<FakeBridgeCall> FakeBridgeRecorder::calls(const QString& operation) const
{
    const std::lock_guard lock(m_mutex);
    QList<FakeBridgeCall> matching;
    for (const FakeBridgeCall& call : m_calls) {
        if (call.operation == operation)
            matching.append(call);
    }
    return matching;
}

QStringList FakeBridgeRecorder::operations() const
{
    const std::lock_guard lock(m_mutex);
    QStringList names;
    for (const FakeBridgeCall& call : m_calls)
        names.append(call.operation);
    return names;
}

void FakeBridgeRecorder::clearCalls()
{
    const std::lock_guard lock(m_mutex);
    m_calls.clear();
}

void FakeBridgeRecorder::script(const QString& operation, DeliveryResult result)
{
    // A misspelt name would otherwise script nothing and let the test pass for the wrong reason.
    if (!m_deliveryOperations.contains(operation))
        qFatal("FakeBridgeRecorder: no operation \"%s\" to script", qPrintable(operation));
    const std::lock_guard lock(m_mutex);
    m_results[operation].push_back(std::move(result));
}

void FakeBridgeRecorder::setOnCall(std::function<void(const FakeBridgeCall&)> hook)
{
    const std::lock_guard lock(m_mutex);
    m_onCall = std::move(hook);
}

quint64 FakeBridgeRecorder::record(const QString& operation, QVariantMap arguments)
{
    FakeBridgeCall call;
    call.operation = operation;
    call.arguments = std::move(arguments);
    call.thread = QThread::currentThreadId();
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, and the call counts
    // as off it.
    call.onMainThread = app && QThread::currentThread() == app->thread();
    call.insideAlone = currentSerialiser() != nullptr;
    // Drawn before the lock is taken, so two racing threads may be logged as 5, 4; the number, not
    // the list position, tells the order.
    call.sequence = nextSequence();

    std::function<void(const FakeBridgeCall&)> hook;
    {
        // The hook is copied here and run after the lock is released: the mutex is not recursive,
        // so a hook that calls calls() or script() would otherwise deadlock, and one that blocks
        // would stall other threads.
        const std::lock_guard lock(m_mutex);
        m_calls.append(call);
        hook = m_onCall;
    }
    if (hook)
        hook(call);
    return call.sequence;
}

void FakeBridgeRecorder::amend(quint64 sequence, const QString& key, const QVariant& value)
{
    const std::lock_guard lock(m_mutex);
    // Searches from the newest call back; if clearCalls() has removed the call in the meantime,
    // nothing changes.
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
        if (it->sequence == sequence) {
            it->arguments.insert(key, value);
            return;
        }
    }
}

DeliveryResult FakeBridgeRecorder::nextResult(const QString& operation)
{
    const std::lock_guard lock(m_mutex);
    auto found = m_results.find(operation);
    DeliveryResult result;
    if (found != m_results.end() && !found->empty()) {
        result = std::move(found->front());
        found->pop_front();
    }
    return result;
}

quint64 FakeBridgeRecorder::nextSequence()
{
    static std::atomic<quint64> counter{ 0 };
    // The first number handed out is 1, which keeps the default 0 distinct from a real call.
    return ++counter;
}

const void*& FakeBridgeRecorder::currentSerialiser()
{
    // One marker per thread, returned by reference so that a serialiser can set and restore it.
    thread_local const void* serialiser = nullptr;
    return serialiser;
}
