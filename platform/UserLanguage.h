#pragma once
// The language the user asked the system for, read the system's way.

// Whether the user's messages should be Japanese. Where the system needs it, also settles the
// process on a locale whose text is UTF-8, which is what the tool writes; call it first in main.
bool userAsksForJapanese();
