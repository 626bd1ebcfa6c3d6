#pragma once
// Text on its way to a terminal: nothing in it may change how a line reads there. Every line the
// tool writes to standard output or error goes through terminalSafe, on the way out
// (tellStandardError, standardStreamLine), whatever its callers escaped before.

#include <QByteArray>
#include <QString>
#include <QStringView>

// text with every character that changes how a line reads shown by its code: control characters
// (C0, DEL, C1) as \xHH; Unicode format characters (bidirectional embeddings, overrides, isolates
// and marks, zero-width characters, the byte-order mark and the rest of their class), line and
// paragraph separators and broken surrogates as \uHHHH, a character beyond U+FFFF by its two
// halves. Everything else stays as it is, a backslash too, so that text already in the record's
// notation passes unchanged.
QString terminalSafe(QStringView text);

// Compact JSON made safe the same way in JSON's own notation (\uHHHH inside its strings): a
// program reads the same values from it.
QString terminalSafeJson(QStringView json);

// One line for standard output or error: terminalSafe, a line break, in the streams' bytes
// (platform/StandardStreams.h).
QByteArray standardStreamLine(QStringView line);
