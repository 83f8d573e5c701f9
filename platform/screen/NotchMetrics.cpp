#include "platform/screen/NotchMetrics.h"

#include <algorithm>

namespace {

constexpr double plainNotchWidth = 120;
constexpr double minimumBarHeight = 28;

} // namespace

NotchMetrics NotchMetrics::current(const ScreenInfo& screen)
{
    if (screen.safeTop > 0 && screen.leftArea > 0 && screen.rightArea > 0)
        return { double(screen.frame.width() - screen.leftArea - screen.rightArea), double(screen.safeTop),
            true };
    // The desktop's top bar stands in for the menu bar whose thickness the bar matches.
    const double topBar = std::max(0, screen.visible.top() - screen.frame.top());
    return { plainNotchWidth, std::max(minimumBarHeight, topBar), false };
}
