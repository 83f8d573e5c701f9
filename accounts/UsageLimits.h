#pragma once

#include <QDateTime>
#include <optional>

// The usage limits of the active Claude account: its 5-hour ("session") and 7-day ("weekly") windows.
struct UsageWindow
{
    double percent = 0; // used share of the window's limit, as the program reports it
    std::optional<QDateTime> resetsAt;

    bool operator==(const UsageWindow&) const = default;
};

struct UsageLimits
{
    std::optional<UsageWindow> session;
    std::optional<UsageWindow> weekly;
    double warning = 75;
    double critical = 90;

    bool operator==(const UsageLimits&) const = default;
};
