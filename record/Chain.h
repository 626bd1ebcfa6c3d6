#pragma once
// Rows chained by SHA-256, so that an edit, a removal, an insertion or a swap after the fact
// shows. A row's last two fields are its number in the file (1, 2, ...) and the hash of the
// previous row's hash (64 hex digits; for the first row, the hash of the header line) followed
// by the row's own bytes up to the comma before its hash. A row cut by a crash gets no number:
// the next row chains to the last complete one.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The number and hash of a complete row.
struct ChainLink {
    quint64 row = 0;
    QByteArray hash;  // 64 lowercase hex digits
};

// What the first row chains to: number 0 and the hash of the header line, CRLF included.
ChainLink firstLink(QByteArrayView header);

// A line (without its line end) as the chain sees it: a complete row of that many columns
// whose last two fields are a number and a hash. Nothing for a row cut short, a header or
// anything else.
std::optional<ChainLink> linkOf(QByteArrayView line, qsizetype columns);

// The hash a row's bytes up to the comma before its hash must carry after previous's hash.
QByteArray rowHash(QByteArrayView previousHash, QByteArrayView lineUpToHash);

// The complete row behind previous: body (its other fields joined, no line end), its number,
// its hash and CRLF.
QByteArray chainedRow(QByteArrayView body, const ChainLink& previous);

// The link the next row chains to, found in the last complete lines of a file (whole lines, each
// ended by LF): the last complete row among them, else the header's first link when the header
// is among them. Nothing when neither is.
std::optional<ChainLink> lastLink(QByteArrayView lastRows, QByteArrayView header,
                                  qsizetype columns);
