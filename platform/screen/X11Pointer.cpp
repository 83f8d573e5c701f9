#include "platform/screen/X11Pointer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* connection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

QPoint X11Pointer::position() const
{
    return QCursor::pos();
}

bool X11Pointer::primaryDown() const
{
    return state().primaryDown;
}

Pointer::State X11Pointer::state() const
{
    // Qt only knows the buttons pressed over its own windows; the server knows them everywhere.
    xcb_connection_t* c = connection();
    const xcb_screen_t* root = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
    xcb_query_pointer_reply_t* reply
        = root ? xcb_query_pointer_reply(c, xcb_query_pointer(c, root->root), nullptr) : nullptr;
    if (!reply)
        return { QCursor::pos(), false };
    // The server answers in device pixels; Qt's positions are device-independent.
    const qreal ratio = qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1.0;
    const State state{ QPoint(qRound(reply->root_x / ratio), qRound(reply->root_y / ratio)),
        bool(reply->mask & XCB_BUTTON_MASK_1) };
    free(reply);
    return state;
}
