#pragma once
// The known folders of the user this process acts for.

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <QString>

// The folder with forward slashes, as Qt writes paths; empty when the system gives none.
QString knownFolder(REFKNOWNFOLDERID id);
