#pragma once

#include "platform/screen/Pointer.h"

// A pointer the test moves and presses.
class FakePointer final : public Pointer
{
public:
    QPoint position() const override { return at; }
    bool primaryDown() const override { return down; }
    bool reportsMoves() const override { return reports; }

    // What the window server would announce after a move or a press.
    void announce()
    {
        if (moved)
            moved();
    }

    QPoint at;
    bool down = false;
    bool reports = false;
};
