#pragma once

#include <memory>

// Remembers the desktop space the user was on before another application was brought forward, and returns
// to it. Made and used off the main thread; close() is safe anywhere and a second close() does nothing.
class SpaceAnchor
{
public:
    virtual ~SpaceAnchor() = default;
    virtual void goBack() = 0;
    virtual void close() = 0;
};

class SpaceAnchors
{
public:
    virtual ~SpaceAnchors() = default;
    virtual std::shared_ptr<SpaceAnchor> make() = 0;
};
