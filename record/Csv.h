#pragma once
// Rows of a CSV file as spreadsheets read them (RFC 4180, UTF-8, CRLF), and the one way bytes
// and texts from outside are written into a field so that nothing can break or disguise a row.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

// Bytes as printable ASCII: 0x20..0x7E as they are, a backslash doubled, every other byte as
// \xHH; a first byte that a spreadsheet would take for a formula (= + - @) as \xHH too.
QString showBytes(QByteArrayView bytes);

// A text under the same rule: control characters (C0, DEL, C1, line and paragraph separators) as
// \xHH or \uHHHH, a backslash doubled, a formula character in front as \xHH; the rest as it is.
QString showText(QStringView text);

// One row: the fields joined by commas, a field quoted when it holds a comma, a quote, CR or LF
// (quotes doubled), ended by CRLF, in UTF-8.
QByteArray csvRow(const QStringList& fields);

// The fields of one row as csvRow writes it (its CRLF optional).
QStringList parseCsvRow(const QByteArray& row);
