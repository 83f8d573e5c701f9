#pragma once

#include "platform/screen/Pointer.h"

#include <QAbstractNativeEventFilter>
#include <cstdint>

// Asks the X server where the pointer is and which buttons are held, and hears of every move and press
// anywhere through the server's raw input events. On another platform (offscreen in tests) the position is
// Qt's cursor position, the button reads as released and no moves are reported.
class X11Pointer final : public Pointer, private QAbstractNativeEventFilter
{
public:
    X11Pointer();
    ~X11Pointer() override;

    QPoint position() const override;
    bool primaryDown() const override;
    State state() const override;
    bool reportsMoves() const override { return m_inputOpcode != 0; }

private:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

    uint8_t m_inputOpcode = 0; // the input extension's major opcode; 0 while moves are not heard
};
