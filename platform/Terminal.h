#pragma once
// Whether standard error is a terminal: someone may be reading it as the tool runs.

#include <QString>

bool standardErrorIsTerminal();

// Where standard error goes when it is no terminal, in the user's words: the session's log on
// Linux; empty on Windows, where a window program started from the desktop has none.
QString standardErrorDestination();

// What -platform chooses on this system, in the user's words, for --help.
QString windowPlatformHelp();
