#include "app/shell/PanelController.h"

#include "app/shell/NotchPanel.h"
#include "app/shell/PanelGeometry.h"
#include "notch/views/NotchModel.h"
#include "notch/views/NotchShape.h"
#include "platform/Clock.h"
#include "platform/screen/Pointer.h"
#include "platform/screen/SpaceLayer.h"

#include <QWindow>

namespace {

// After the card shrank under the pointer (week details closed), it stays open this long.
constexpr double shrunkCollapse = 4;
// How far around the hover region the watcher keeps running, so the pointer coming in is seen on time.
constexpr int watchMargin = 48;

} // namespace

PanelController::PanelController(NotchModel& model, NotchPanel& panel, Pointer& pointer, Clock& clock)
    : m_model(model)
    , m_panel(panel)
    , m_pointer(pointer)
    , m_clock(clock)
{
}

PanelController::~PanelController()
{
    if (m_started)
        m_pointer.moved = nullptr;
}

void PanelController::place(const ScreenInfo& screen, const NotchMetrics& metrics)
{
    m_screen = screen;
    m_metrics = metrics;
    m_model.setBodyRoom(PanelGeometry::bodyRoom(screen, metrics));
    m_panel.setGeometry(PanelGeometry::panelFrame(screen, metrics));
}

QRectF PanelController::shapeRect() const
{
    // Collapsed, the card's texts are not laid out.
    const bool open = m_model.expanded();
    return PanelGeometry::shapeRect(
        m_screen, m_metrics, open, open ? m_model.cardWidth() : 0, open ? m_model.cardBodyHeight() : 0);
}

bool PanelController::isInShape(QPoint global) const
{
    return shapeRect().contains(global);
}

bool PanelController::isInNotchBar(QPoint global) const
{
    return PanelGeometry::barStrip(shapeRect(), m_metrics).contains(global);
}

QRegion PanelController::shownRegion() const
{
    // The drawn shape; its 6-point margin only widens the hover check, which reads the pointer anywhere.
    const NotchShape shape = NotchShape::of(m_metrics, m_model);
    return QRegion(shape.path(shapeRect()).toFillPolygon().toPolygon());
}

void PanelController::checkHover()
{
    if (!m_panel.isVisible())
        return;
    const QRectF region
        = PanelGeometry::hoverRegion(shapeRect(), m_screen, m_pointerInside, m_model.expanded());
    const bool inside = region.contains(m_pointer.position());
    m_panel.setShownRegion(shownRegion());
    m_panel.setClickThrough(!inside);
    const bool shrank = m_model.takeShrank();
    if (inside == m_pointerInside)
        return;
    m_pointerInside = inside;
    if (shrank && !inside && m_model.expanded()) {
        m_model.setHovering(false);
        if (!m_model.hasPending())
            m_model.scheduleCollapse(shrunkCollapse);
        return;
    }
    m_model.hover(inside);
}

void PanelController::watchTick()
{
    // The pointer's moves anywhere on the desktop reach no window of ours; the watcher notices them.
    const Pointer::State pointer = m_pointer.state();
    const QPoint position = pointer.position;
    const bool moved = position != m_lastPosition;
    m_lastPosition = position;

    const bool down = pointer.primaryDown;
    if (down == m_buttonDown) {
        if (down || moved)
            checkHover();
        return;
    }
    m_buttonDown = down;
    if (otherWindowAt(position)) {
        if (down)
            checkHover();
        return;
    }
    if (down) {
        // While the button is held the panel is an ordinary window, so a drag can pass over it.
        SpaceLayer::detach(*m_panel.windowHandle());
        m_detached = true;
        checkHover();
        return;
    }
    if (m_detached) {
        m_detached = false;
        if (m_panel.isVisible())
            attach();
    }
    if (moved)
        checkHover();
}

void PanelController::start()
{
    if (m_started)
        return;
    m_started = true;
    m_pointer.moved = [this] {
        if (!m_watching)
            scheduleTick();
    };
    scheduleTick();
}

void PanelController::scheduleTick()
{
    m_watching = true;
    m_clock.after(std::chrono::milliseconds(watchInterval), this, [this] {
        watchTick();
        m_watching = needsWatching();
        if (m_watching)
            scheduleTick();
    });
}

bool PanelController::needsWatching() const
{
    if (!m_pointer.reportsMoves() || m_buttonDown || m_detached || m_pointerInside || m_model.expanded())
        return true;
    const QRectF near = PanelGeometry::hoverRegion(shapeRect(), m_screen, true, m_model.expanded())
                            .adjusted(-watchMargin, -watchMargin, watchMargin, watchMargin);
    return m_panel.isVisible() && near.contains(m_lastPosition);
}

void PanelController::order()
{
    if (!m_model.shown()) {
        m_pointerInside = false;
        m_panel.setClickThrough(true);
        m_panel.hide();
        return;
    }
    if (!m_panel.isVisible()) {
        m_panel.setShownRegion(shownRegion());
        m_panel.show();
    }
    if (!m_detached)
        attach();
}

void PanelController::attach()
{
    SpaceLayer::attach(*m_panel.windowHandle());
}
