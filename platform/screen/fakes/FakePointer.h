#pragma once

#include "platform/screen/Pointer.h"

// A pointer the test moves and presses.
class FakePointer final : public Pointer
{
public:
    QPoint position() const override { return at; }
    bool primaryDown() const override { return down; }

    QPoint at;
    bool down = false;
};
