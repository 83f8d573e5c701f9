#include "bridges/fakes/FakeTerminalBridge.h"

using namespace Qt::StringLiterals;

FakeTerminalBridge::FakeTerminalBridge()
    : FakeBridgeRecorder({ u"send"_s })
{
}

DeliveryResult FakeTerminalBridge::send(
    const QString& text, const QString& tty, TerminalBridge::App app, const ImageFiles& images)
{
    record(u"send"_s,
        {
            { u"text"_s, text },
            { u"tty"_s, tty },
            { u"app"_s, QVariant::fromValue(app) },
            { u"images"_s, QVariant::fromValue(images) },
        });
    return nextResult(u"send"_s);
}
