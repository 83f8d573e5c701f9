#pragma once

#include "platform/screen/Pointer.h"

// Asks the X server where the pointer is and which buttons are held. On another platform (offscreen in
// tests) the position is Qt's cursor position and the button reads as released.
class X11Pointer final : public Pointer
{
public:
    QPoint position() const override;
    bool primaryDown() const override;
    State state() const override;
};
