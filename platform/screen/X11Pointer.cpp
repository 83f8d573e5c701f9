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
    // Qt only knows the buttons pressed over its own windows; the server knows them everywhere.
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!root)
        return false;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root->root), nullptr);
    if (!reply)
        return false;
    const bool down = reply->mask & XCB_BUTTON_MASK_1;
    free(reply);
    return down;
}
