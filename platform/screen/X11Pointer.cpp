#include "platform/screen/X11Pointer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace {

xcb_connection_t* connection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c)
{
    const xcb_screen_t* root = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
    return root ? root->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Raw events reach the root window for every move and press, whichever window is under the pointer,
// and only when something happens: nothing has to be asked while the pointer rests.
bool selectRawInput(xcb_connection_t* c, xcb_window_t root)
{
    xcb_input_xi_query_version_reply_t* version
        = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool usable = version && (version->major_version > 2 || version->minor_version >= 1);
    free(version);
    if (!usable)
        return false;
    struct
    {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } select{ { XCB_INPUT_DEVICE_ALL_MASTER, 1 },
        XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS
            | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE };
    xcb_generic_error_t* error
        = xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &select.head));
    free(error);
    return !error;
}

} // namespace

X11Pointer::X11Pointer()
{
    xcb_connection_t* c = connection();
    const xcb_window_t root = rootWindow(c);
    if (root == XCB_WINDOW_NONE)
        return;
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(c, &xcb_input_id);
    if (!input || !input->present || !selectRawInput(c, root))
        return;
    m_inputOpcode = input->major_opcode;
    qGuiApp->installNativeEventFilter(this);
}

X11Pointer::~X11Pointer()
{
    if (m_inputOpcode && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool X11Pointer::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
        return false;
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
    if (generic->extension != m_inputOpcode)
        return false;
    switch (generic->event_type) {
    case XCB_INPUT_RAW_MOTION:
    case XCB_INPUT_RAW_BUTTON_PRESS:
    case XCB_INPUT_RAW_BUTTON_RELEASE:
        if (moved)
            moved();
        return true; // selected by us alone; Qt has no use for them
    default:
        return false;
    }
}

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
    const xcb_window_t root = rootWindow(c);
    xcb_query_pointer_reply_t* reply = root != xcb_window_t(XCB_WINDOW_NONE)
        ? xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)
        : nullptr;
    if (!reply)
        return { QCursor::pos(), false };
    // The server answers in device pixels; Qt's positions are device-independent.
    const qreal ratio = qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1.0;
    const State state{ QPoint(qRound(reply->root_x / ratio), qRound(reply->root_y / ratio)),
        bool(reply->mask & XCB_BUTTON_MASK_1) };
    free(reply);
    return state;
}
