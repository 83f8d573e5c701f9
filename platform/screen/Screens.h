#pragma once

#include <QList>
#include <QRect>

class QScreen;

// What the notch panel needs to know of one screen, in device-independent pixels (points), with y growing
// downwards as on X11.
struct ScreenInfo
{
    QRect frame;
    // The frame without the desktop's own panels (struts).
    QRect visible;
    // Height of the camera cut-out at the top; 0 on every screen here, a fake can model one.
    int safeTop = 0;
    // Widths of the menu-bar areas left and right of a cut-out; 0 when there is none.
    int leftArea = 0;
    int rightArea = 0;

    bool operator==(const ScreenInfo&) const = default;
};

namespace Screens {

ScreenInfo info(const QScreen& screen);

// The screen the panel sits on: the first with a cut-out, else the primary one, else the first. -1 for none.
int choose(const QList<ScreenInfo>& screens, int primary);

} // namespace Screens
