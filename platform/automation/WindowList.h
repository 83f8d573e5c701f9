#pragma once

#include <QString>
#include <optional>
#include <vector>

// The window server's list of all windows, on and off screen.
class WindowList
{
public:
    struct Window
    {
        qint32 owner = 0; // process id
        int layer = 0;
        bool onScreen = false;
        std::optional<double> height; // none without bounds or a numeric height
        QString name; // empty when unreadable
    };

    virtual ~WindowList() = default;
    virtual std::vector<Window> allWindows() = 0;
};
