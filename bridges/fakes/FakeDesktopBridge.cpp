/*
 * The three delivery operations pack their parameters into a map and go through job(), which logs
 * the call and takes the next scripted result. With a serialiser both steps happen inside its
 * alone(), so the serialiser logs its "alone" call before this fake logs the operation. record()
 * bypasses the serialiser and answers from a queue of its own.
 */
#include "bridges/fakes/FakeDesktopBridge.h"

#include "bridges/fakes/FakeVSCodeBridge.h"

using namespace Qt::StringLiterals;

FakeDesktopBridge::FakeDesktopBridge(FakeVSCodeBridge* serialiser)
    : FakeBridgeRecorder({ u"reply"_s, u"decide"_s, u"answer"_s })
    , m_serialiser(serialiser)
{
}

DeliveryResult FakeDesktopBridge::job(const QString& operation, QVariantMap arguments)
{
    const auto body = [&] {
        // The base class is named because this class's own record() hides it. The arguments are
        // moved out, so the body is good for one run.
        FakeBridgeRecorder::record(operation, std::move(arguments));
        return nextResult(operation);
    };
    return m_serialiser ? m_serialiser->alone(body) : body();
}

DeliveryResult FakeDesktopBridge::reply(
    const QString& text, const QString& sessionID, const ImageFiles& images)
{
    return job(u"reply"_s,
        {
            { u"text"_s, text },
            { u"sessionID"_s, sessionID },
            { u"images"_s, QVariant::fromValue(images) },
        });
}

DeliveryResult FakeDesktopBridge::decide(bool allow, const PermissionMatch& request, const QString& sessionID)
{
    // The request is wrapped in an optional to be stored as the same type
    // FakeVSCodeBridge::decideNow logs, so a test reads both with one argument type.
    return job(u"decide"_s,
        {
            { u"allow"_s, allow },
            { u"request"_s, QVariant::fromValue(std::optional<PermissionMatch>(request)) },
            { u"sessionID"_s, sessionID },
        });
}

DeliveryResult FakeDesktopBridge::answer(
    const QList<VSCodeBridge::QuestionPick>& picks, const QString& sessionID)
{
    return job(u"answer"_s,
        {
            { u"picks"_s, QVariant::fromValue(picks) },
            { u"sessionID"_s, sessionID },
        });
}

std::optional<DesktopBridge::Record> FakeDesktopBridge::record(const QString& forSession)
{
    FakeBridgeRecorder::record(u"record"_s, { { u"sessionID"_s, forSession } });
    return next(m_records, std::optional<DesktopBridge::Record>());
}

void FakeDesktopBridge::scriptRecord(std::optional<DesktopBridge::Record> record)
{
    const std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(record));
}
