/*
 * Standard error counts as a terminal only when GetConsoleMode accepts its handle.
 */
#include "platform/Terminal.h"

#include "platform/windows/Errors.h"

QString standardErrorDestination() {
    return {};
}

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
