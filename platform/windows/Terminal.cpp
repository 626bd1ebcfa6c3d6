#include "platform/Terminal.h"

#include "platform/Language.h"
#include "platform/windows/Errors.h"

QString standardErrorDestination() {
    return {};
}

QString windowPlatformHelp() {
    return Language::translate("CommandLine",
                               "Open the window on this Qt platform: windows, the only one this "
                               "build has.");
}

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
