#pragma once

#include <QPoint>

// The mouse pointer anywhere on the desktop, whichever window it is over.
class Pointer
{
public:
    virtual ~Pointer() = default;
    // Global position in device-independent pixels.
    virtual QPoint position() const = 0;
    virtual bool primaryDown() const = 0;
};
