#pragma once
// The system's own words for what went wrong, in both forms of a message: in English for the
// record and for programs whatever the locale, and as the user reads them (standard error, the
// tooltip). On Linux: strerror in the C locale, and in the user's.

#include <QString>

#include "platform/Language.h"

// The system's text for an errno value.
Said systemError(int error);

// A text a library made from the system's words in the user's language (Qt's serial port takes
// strerror as it is): where it is one of the system's error texts, its English; any other text
// the same in both forms.
Said systemText(const QString& shown);
