#pragma once

#include "platform/screen/Screens.h"

// The camera notch of a screen, or the stand-in a screen without one gets.
struct NotchMetrics
{
    double notchWidth = 120;
    double notchHeight = 28;
    bool hasNotch = false;

    static NotchMetrics current(const ScreenInfo& screen);

    bool operator==(const NotchMetrics&) const = default;
};
