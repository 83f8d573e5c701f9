#include "platform/screen/Screens.h"

#include <QScreen>

namespace Screens {

ScreenInfo info(const QScreen& screen)
{
    // X11 screens have no camera cut-out; the top strut of a desktop bar only shows in the visible frame.
    return ScreenInfo{ screen.geometry(), screen.availableGeometry(), 0, 0, 0 };
}

int choose(const QList<ScreenInfo>& screens, int primary)
{
    for (int i = 0; i < screens.size(); ++i)
        if (screens[i].safeTop > 0)
            return i;
    if (primary >= 0 && primary < screens.size())
        return primary;
    return screens.isEmpty() ? -1 : 0;
}

} // namespace Screens
