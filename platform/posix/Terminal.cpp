/*
 * Tells whether standard error is a terminal and supplies translated words for the session's log.
 */
#include "platform/Terminal.h"

#include <unistd.h>

#include "platform/Language.h"

QString standardErrorDestination() {
    return Language::translate("Terminal",
                               "the session's log (journalctl --user, or ~/.xsession-errors)");
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}
