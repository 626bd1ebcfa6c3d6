/*
 * Waits for a window with a given title to appear on an X server, using a private xcb connection.
 * Opening it subscribes to structure events of the root's children; the wait then takes events off
 * the queue and asks the server for the title of each mapped window. Both draining and waiting
 * dereference the connection, so a successful open must come first. Without QM7_BENCH_XCB, stubs
 * report failure or nothing.
 */
#include "bench/XWatch.h"

#include "bench/Bench.h"

#ifdef QM7_BENCH_XCB
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace bench {

#ifdef QM7_BENCH_XCB

struct MapWatch::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t netWmName = 0;
    xcb_atom_t utf8 = 0;
};

namespace {

// Creates the atom if no client has interned it yet; 0 means the request failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
}

}  // namespace

MapWatch::~MapWatch() {
    if (m_x)
        xcb_disconnect(m_x->c);
    delete m_x;
}

bool MapWatch::open(const QString& display) {
    auto* x = new Connection;
    x->c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    // A failed xcb_connect still returns an object, which xcb_disconnect must release.
    if (xcb_connection_has_error(x->c)) {
        xcb_disconnect(x->c);
        delete x;
        return false;
    }
    x->root = xcb_setup_roots_iterator(xcb_get_setup(x->c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so that the selection is in force before any tool is started.
    xcb_generic_error_t* error = xcb_request_check(
        x->c, xcb_change_window_attributes_checked(x->c, x->root, XCB_CW_EVENT_MASK, &mask));
    x->netWmName = atom(x->c, "_NET_WM_NAME");
    x->utf8 = atom(x->c, "UTF8_STRING");
    m_x = x;
    std::free(error);
    return error == nullptr;
}

void MapWatch::drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_x->c))
        std::free(e);
}

QString MapWatch::windowTitle(std::uint32_t window) {
    // The length limit counts 32-bit units, so at most 1024 bytes of title are read. A missing
    // property or another type gives an empty title.
    auto* reply = xcb_get_property_reply(
        m_x->c, xcb_get_property(m_x->c, 0, window, m_x->netWmName, m_x->utf8, 0, 256), nullptr);
    QString title;
    if (reply)
        title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                  xcb_get_property_value_length(reply));
    std::free(reply);
    return title;
}

std::optional<std::uint32_t> MapWatch::waitForMap(const QString& title,
                                                  std::chrono::milliseconds deadline) {
    const Clock::time_point end = Clock::now() + deadline;
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_x->c)) {
            // The mask drops the top bit, which marks events sent by another client: 0x93 and 0x13
            // both count as a map.
            const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
            std::free(e);
            // A window's title is set before it is mapped.
            if (mapped && windowTitle(window) == title)
                return window;
        }
        if (xcb_connection_has_error(m_x->c))
            return std::nullopt;
        // Truncated to whole milliseconds: 0.9 ms left becomes 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd fd{xcb_get_file_descriptor(m_x->c), POLLIN, 0};
        // The result is not needed, since timeout, signal and input all lead back to the checks
        // above.
        poll(&fd, 1, int(left));
    }
}

#else

struct MapWatch::Connection {};
MapWatch::~MapWatch() = default;
bool MapWatch::open(const QString&) {
    return false;
}
void MapWatch::drain() {}
QString MapWatch::windowTitle(std::uint32_t) {
    return {};
}
std::optional<std::uint32_t> MapWatch::waitForMap(const QString&, std::chrono::milliseconds) {
    return std::nullopt;
}

#endif

}  // namespace bench
