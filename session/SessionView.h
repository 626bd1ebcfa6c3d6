#pragma once
// What a unit session shows, and the one thing it asks, of whoever presents it: the window, or a
// run from a script. The session calls it exactly where an operation meets the technician.

#include <QString>

// The control-state set a view shows.
enum class ControlSet {
    Unchanged,  // a rejected entry leaves the controls as they were
    Idle,       // port choice and connection check only
    Connected,  // the device operations only
    Busy,       // none of them, while an operation runs
};

class SessionView {
public:
    virtual ~SessionView() = default;

    virtual void showControlSet(ControlSet set) = 0;
    // The status line's whole text: an operation's progress or outcome.
    virtual void showStatus(const QString& text) = 0;
    // The port and rate of the link a connection check opened.
    virtual void showPort(const QString& text) = 0;
    // The FS display value and the measuring frequency as read, or kDash while none is.
    virtual void showFs(const QString& text) = 0;
    virtual void showFrequency(const QString& text) = 0;
    // An error message box; returns once it is answered.
    virtual void showBox(const QString& text) = 0;
    // Whether a box shown now reaches anyone (not once the program is ending).
    virtual bool showsBoxes() const = 0;
    // Why the operation now ending failed, in one line; empty when nothing failed.
    virtual void showFailureReason(const QString& reason) = 0;
    // The unit and reference load the rows of operations begun from now on name.
    virtual void showLabels(const QString& unit, const QString& reference) = 0;
    // Handles what is pending (a repaint, a click on the quit button) and returns.
    virtual void letEventsThrough() = 0;
};
