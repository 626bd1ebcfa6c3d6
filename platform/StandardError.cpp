#include "platform/StandardError.h"

#include <cstdio>

#include "platform/TerminalText.h"

void tellStandardError(const QString& text) {
    // One call: stdio holds the stream's lock for the whole line.
    std::fprintf(stderr, "QM7_Cal: %s\n", terminalSafe(text).toUtf8().constData());
    std::fflush(stderr);
}
