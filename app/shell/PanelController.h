#pragma once

#include "platform/screen/NotchMetrics.h"

#include <QObject>
#include <QPoint>
#include <QRectF>
#include <QRegion>
#include <functional>

class Clock;
class NotchModel;
class NotchPanel;
class Pointer;

// Places the notch panel on its screen, follows the pointer to open and collapse the card and to let clicks
// through outside the hover region, watches the primary button every 0.05 s while the pointer could matter
// (always, with a pointer that does not report its moves), and orders the panel in and out with the chats and
// the hidden flag.
class PanelController : public QObject
{
    Q_OBJECT

public:
    static constexpr int watchInterval = 50; // milliseconds

    PanelController(NotchModel& model, NotchPanel& panel, Pointer& pointer, Clock& clock);
    ~PanelController() override;

    // Puts the panel on `screen` and gives the store the card's room.
    void place(const ScreenInfo& screen, const NotchMetrics& metrics);
    QRectF shapeRect() const;
    bool isInShape(QPoint global) const;
    bool isInNotchBar(QPoint global) const;

    void checkHover();
    // One tick of the button watcher; start() runs it every 0.05 s. With a pointer that reports its moves the
    // watcher rests while the pointer is away from the panel, the card is collapsed and the button is up, and
    // the next move or press wakes it.
    void watchTick();
    void start();
    bool watching() const { return m_watching; }
    // Shows or hides the panel as the chats and the hidden flag say.
    void order();

    bool pointerInside() const { return m_pointerInside; }
    bool detached() const { return m_detached; }

    // Whether another visible window of the application lies under a global point.
    std::function<bool(QPoint)> otherWindowAt = [](QPoint) { return false; };

private:
    void attach();
    QRegion shownRegion() const;
    void scheduleTick();
    bool needsWatching() const;

    NotchModel& m_model;
    NotchPanel& m_panel;
    Pointer& m_pointer;
    Clock& m_clock;
    ScreenInfo m_screen;
    NotchMetrics m_metrics;
    bool m_pointerInside = false;
    bool m_buttonDown = false;
    bool m_detached = false;
    bool m_started = false;
    bool m_watching = false;
    QPoint m_lastPosition{ -1, -1 };
};
