#include "platform/screen/PanelWindow.h"

#include <QGuiApplication>
#include <QRegion>
#include <QWindow>
#include <xcb/xcb.h>

namespace PanelWindow {

namespace {

xcb_connection_t* connection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

void setFlag(QWindow& window, Qt::WindowType flag, bool on)
{
    // QWindow::setFlags changes a shown xcb window in place; QWidget::setWindowFlags would hide and
    // re-create it, which flickers and loses the stacking.
    if (window.flags().testFlag(flag) != on)
        window.setFlag(flag, on);
}

} // namespace

Qt::WindowFlags flags()
{
    // A tool window the window manager keeps on top: no title bar, no focus on showing, and click-through
    // until the first hover check finds the pointer over it.
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
        | Qt::NoDropShadowWindowHint | Qt::WindowTransparentForInput;
}

void prepare(QWindow& window)
{

    xcb_connection_t* c = connection();
    if (!c)
        return;
    const auto id = xcb_window_t(window.winId());
    // On every desktop: _NET_WM_DESKTOP all, and the sticky state. Out of the task bar and pager. Qt adds its
    // own states (above) to this list when it maps the window and keeps the ones it does not manage.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    const xcb_atom_t states[] = { atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
        atom(c, "_NET_WM_STATE_SKIP_PAGER"), atom(c, "_NET_WM_STATE_ABOVE") };
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, std::size(states), states);
    xcb_flush(c);
}

void setClickThrough(QWindow& window, bool through)
{
    // On xcb this flag empties the window's input shape: the server then delivers clicks to what lies below.
    setFlag(window, Qt::WindowTransparentForInput, through);
}

void setShape(QWindow& window, const QRegion& region)
{
    // Only the X server cuts windows to a shape; elsewhere (offscreen tests) the window stays whole.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        window.setMask(region);
}

void setTakesFocus(QWindow& window, bool takes)
{
    setFlag(window, Qt::WindowDoesNotAcceptFocus, !takes);
    if (takes)
        window.requestActivate();
}

} // namespace PanelWindow
