// On Windows the user picks the display language in the system's settings; the environment's
// LANG means nothing there. Standard streams are UTF-8 whatever it is (StandardStreams.cpp).
#include "platform/UserLanguage.h"

#include <windows.h>

bool userAsksForJapanese() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}
