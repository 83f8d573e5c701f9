#include "platform/screen/PanelWindow.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <sys/mman.h>
#include <unistd.h>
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

// The whole pages between `begin` and `end`. The buffer is shared with the X server (MIT-SHM): removing
// its pages frees them for both; a private buffer is simply dropped.
void releasePages(uchar* begin, uchar* end)
{
    const auto page = quintptr(::sysconf(_SC_PAGESIZE));
    const quintptr first = (quintptr(begin) + page - 1) / page * page;
    const quintptr last = quintptr(end) / page * page;
    if (last <= first)
        return;
    auto* start = reinterpret_cast<void*>(first);
    if (::madvise(start, last - first, MADV_REMOVE) != 0)
        ::madvise(start, last - first, MADV_DONTNEED);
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

void releaseUnshownRows(QBackingStore& store, const QRegion& shown, int margin)
{
    QPaintDevice* device = store.paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return;
    auto* image = static_cast<QImage*>(device);
    if (image->isNull())
        return;
    const qreal ratio = store.window() ? store.window()->devicePixelRatio() : 1.0;
    const int height = image->height();
    int top = height;
    int bottom = height;
    if (!shown.isEmpty()) {
        const QRect kept = shown.boundingRect().adjusted(0, -margin, 0, margin);
        top = std::clamp(int(std::floor(kept.top() * ratio)), 0, height);
        bottom = std::clamp(int(std::ceil((kept.bottom() + 1) * ratio)), top, height);
    }
    // Read-only access, so the image is never copied; the rows are only given back, not written.
    auto* bits = const_cast<uchar*>(image->constBits());
    const qsizetype stride = image->bytesPerLine();
    releasePages(bits, bits + top * stride);
    releasePages(bits + bottom * stride, bits + height * stride);
}

void setTakesFocus(QWindow& window, bool takes)
{
    setFlag(window, Qt::WindowDoesNotAcceptFocus, !takes);
    if (takes)
        window.requestActivate();
}

} // namespace PanelWindow
