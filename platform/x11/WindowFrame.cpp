#include "platform/WindowFrame.h"

#include <QtGui/qtguiglobal.h>

#if QT_CONFIG(xcb)

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Enough 32-bit values for the longest list of supported atoms a window manager announces.
constexpr std::uint32_t kMaxValues = 4096;

// How long a window manager may take to answer the request; a start-up cost only when it never
// answers.
constexpr std::chrono::milliseconds kAnswerWait = 500ms;

template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit values of a property; empty when it is not set.
std::vector<std::uint32_t> values(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                  xcb_atom_t type) {
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, kMaxValues),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {data, data + xcb_get_property_value_length(reply.get()) / 4};
}

// A live, standards-following window manager, not one that is gone and left its mark.
bool hasWindowManager(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> wm = values(c, root, check, XCB_ATOM_WINDOW);
    return wm.size() == 1 && values(c, wm[0], check, XCB_ATOM_WINDOW) == wm;
}

// One that offers to tell frames in advance.
bool answersFrameRequests(xcb_connection_t* c, xcb_window_t root, xcb_atom_t request) {
    if (!hasWindowManager(c, root))
        return false;
    const std::vector<std::uint32_t> supported =
        values(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    return std::find(supported.begin(), supported.end(), request) != supported.end();
}

}  // namespace

QMargins windowManagerFrame(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return {};
    xcb_connection_t* c = x11->connection();
    // A stand-in with the same decorations is asked: creating the window itself this early would
    // make Qt place it by its client area, not by its frame.
    QWidget probe;
    probe.setWindowFlags(window->windowFlags());
    probe.setFixedSize(window->size());
    const auto id = static_cast<xcb_window_t>(probe.winId());  // created, never mapped
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr), &std::free);
    const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    if (!tree || !answersFrameRequests(c, tree->root, request))
        return {};

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(c, 0, tree->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);

    // The answer is a property on the window: left, right, top, bottom.
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    QElapsedTimer clock;
    clock.start();
    do {
        const std::vector<std::uint32_t> v = values(c, id, extents, XCB_ATOM_CARDINAL);
        if (v.size() == 4)
            return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
        QThread::msleep(2);
    } while (clock.elapsed() < kAnswerWait.count());
    return {};
}

void bringForward(QWidget* window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    if (hasWindowManager(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root))
        return;  // it gives the focus, by its own rules
    // Without one Qt asks for the focus with the time of the last event it saw, which the server
    // ignores once the focus changed after it, as it did for the box of the start that asks.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window->winId()),
                        XCB_CURRENT_TIME);
    xcb_flush(c);
}

void setCaptionHints(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    // Motif's hints: flags, functions, decorations, input mode, status.
    enum : std::uint32_t { Functions = 1, Decorations = 2 };
    enum : std::uint32_t {
        FuncResize = 2,
        FuncMove = 4,
        FuncMinimize = 8,
        FuncMaximize = 16,
        FuncClose = 32
    };
    enum : std::uint32_t {
        DecorBorder = 2,
        DecorResizeH = 4,
        DecorTitle = 8,
        DecorMenu = 16,
        DecorMinimize = 32,
        DecorMaximize = 64
    };
    // Qt states only the functions, and a window manager then draws every decoration it has.
    const Qt::WindowFlags flags = window->windowFlags();
    const bool fixed = window->minimumSize() == window->maximumSize();
    std::uint32_t functions = FuncMove, decorations = DecorBorder;
    if (!fixed) {
        functions |= FuncResize;
        decorations |= DecorResizeH;
    }
    if (flags & Qt::WindowTitleHint)
        decorations |= DecorTitle;
    if (flags & Qt::WindowSystemMenuHint)
        decorations |= DecorMenu;
    if (flags & Qt::WindowMinimizeButtonHint) {
        functions |= FuncMinimize;
        decorations |= DecorMinimize;
    }
    if ((flags & Qt::WindowMaximizeButtonHint) && !fixed) {
        functions |= FuncMaximize;
        decorations |= DecorMaximize;
    }
    if (flags & Qt::WindowCloseButtonHint)
        functions |= FuncClose;
    const std::uint32_t hints[5] = {Functions | Decorations, functions, decorations, 0, 0};
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), motif,
                        motif, 32, 5, hints);
    xcb_flush(c);
}

#else

QMargins windowManagerFrame(QWidget*) {
    return {};
}

void bringForward(QWidget* window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void setCaptionHints(QWidget*) {}

#endif
