#pragma once
// Scans of a row's bytes at the C library's speed (memrchr, memmem where the system has them),
// for the record's look at every row of a long file.

#include <QByteArrayView>

// The position of the last c in text; -1 when there is none.
qsizetype lastIndexOfByte(QByteArrayView text, char c);

// Whether part occurs in text (an empty part always does).
bool containsBytes(QByteArrayView text, QByteArrayView part);
