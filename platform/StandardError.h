#pragma once
// The tool's one voice on standard error: every line it writes there goes through here. (The
// verdict of --verify-record is an answer, in checksum tools' "FILE: finding" form, also where it
// goes to standard error.)

#include <QString>

// Writes "QM7_Cal: ", text made safe for a terminal (platform/TerminalText.h) and a line break as
// one write, and flushes, so that lines from the record's thread and the window's never
// interleave.
void tellStandardError(const QString& text);
