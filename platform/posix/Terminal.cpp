#include "platform/Terminal.h"

#include <unistd.h>

#include "platform/Language.h"

QString standardErrorDestination() {
    return Language::translate("Terminal",
                               "the session's log (journalctl --user, or ~/.xsession-errors)");
}

QString windowPlatformHelp() {
    return Language::translate(
        "CommandLine",
        "Open the window on this Qt platform: xcb is X11, also under Wayland "
        "(XWayland), where the window can place itself.");
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}
