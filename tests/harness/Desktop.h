#pragma once
// The real binary under a desktop's conditions: a window manager on the private X server, and
// another X client that destroys windows. Header only: it needs xcb, which only the programs
// that include it link.

#include <xcb/xcb.h>

#include <QStandardPaths>
#include <cstdlib>

#include "tests/harness/EndToEnd.h"

// Another X client destroys the window, as a misbehaving desktop component might.
inline bool destroyWindow(const QString& display, const QString& id) {
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_void_cookie_t cookie = xcb_destroy_window_checked(connection, id.toUInt());
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const bool destroyed = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return destroyed;
}

class Desktop : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (QStandardPaths::findExecutable("openbox").isEmpty())
            GTEST_SKIP() << "openbox is missing; scripts/install-deps installs it";
    }

    QString xprop(const QString& id, const QString& property) {
        return run("xprop", {"-id", id, property}, m_tool.env());
    }

    QString tool() const { return buildDir() + "/QM7_Cal"; }
};
