#pragma once

#include <QPoint>
#include <functional>

// The mouse pointer anywhere on the desktop, whichever window it is over.
class Pointer
{
public:
    virtual ~Pointer() = default;
    // Global position in device-independent pixels.
    virtual QPoint position() const = 0;
    virtual bool primaryDown() const = 0;

    struct State
    {
        QPoint position;
        bool primaryDown = false;
    };
    // Both at once: one question to the window server where it would take two.
    virtual State state() const { return { position(), primaryDown() }; }

    // Whether `moved` is called whenever the pointer moves or a button changes anywhere; a pointer that
    // cannot tell has to be asked over and over instead.
    virtual bool reportsMoves() const { return false; }
    std::function<void()> moved;
};
