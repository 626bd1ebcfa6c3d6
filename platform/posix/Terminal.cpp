#include "platform/Terminal.h"

#include <unistd.h>

QString standardErrorDestination() {
    return QStringLiteral("the session's log (journalctl --user, or ~/.xsession-errors)");
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}
