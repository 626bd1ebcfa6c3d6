/*
 * Each row's hash is fed into the next one's, starting from firstLink over the header line.
 * chainedRow extends a ChainLink by one row; lastLink recovers that link from the end of an
 * existing file, walking backwards while linkOf rejects lines that aren't complete rows. No state
 * is kept between calls, so the caller has to carry the newest link along.
 */
#include "record/Chain.h"

#include <QCryptographicHash>

namespace {

constexpr qsizetype kHashDigits = 64;

bool isHash(QByteArrayView field) {
    if (field.size() != kHashDigits)
        return false;
    for (const char c : field) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::optional<quint64> number(QByteArrayView field) {
    // Eighteen digits stay below 10^18, so the sum can't overflow a quint64. Rows count from 1, so
    // a leading zero, and with it a plain 0, is refused.
    if (field.isEmpty() || field.size() > 18 || field.front() == '0')
        return std::nullopt;
    quint64 value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    return value;
}

// How many fields the line holds as a CSV parser reads it; nothing when a quote is left open.
std::optional<qsizetype> fieldCount(QByteArrayView line) {
    qsizetype fields = 1;
    // A doubled quote inside a quoted field flips this twice, so commas after it still count as
    // text.
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            ++fields;
    }
    if (quoted)
        return std::nullopt;
    return fields;
}

}  // namespace

ChainLink firstLink(QByteArrayView header) {
    return {0, QCryptographicHash::hash(header, QCryptographicHash::Sha256).toHex()};
}

std::optional<ChainLink> linkOf(QByteArrayView line, qsizetype columns) {
    // The two last fields are never quoted, so they are found from the end.
    const qsizetype hashComma = line.lastIndexOf(',');
    if (hashComma <= 0)
        return std::nullopt;
    const qsizetype rowComma = line.first(hashComma).lastIndexOf(',');
    if (rowComma < 0)
        return std::nullopt;
    const QByteArrayView hash = line.sliced(hashComma + 1);
    const auto row = number(line.sliced(rowComma + 1, hashComma - rowComma - 1));
    // A row cut inside a quoted field has no field count, and an empty optional differs from every
    // value of columns.
    if (!row || !isHash(hash) || fieldCount(line) != columns)
        return std::nullopt;
    return ChainLink{*row, hash.toByteArray()};
}

QByteArray rowHash(QByteArrayView previousHash, QByteArrayView lineUpToHash) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(previousHash);
    hash.addData(lineUpToHash);
    return hash.result().toHex();
}

QByteArray chainedRow(QByteArrayView body, const ChainLink& previous) {
    QByteArray row = body.toByteArray();
    row += ',' + QByteArray::number(previous.row + 1) + ',';
    // The row already ends with the comma before its hash, so that comma is hashed too.
    row += rowHash(previous.hash, row);
    return row + "\r\n";
}

std::optional<ChainLink> lastLink(QByteArrayView lastRows, QByteArrayView header,
                                  qsizetype columns) {
    const QByteArrayView headerLine = header.chopped(2);  // without CRLF
    // Without any LF this is -1 + 1 = 0, and the loop below is skipped.
    qsizetype end = lastRows.lastIndexOf('\n') + 1;       // whole lines only
    while (end > 0) {
        // lastRows[end - 1] is a line's LF.
        const qsizetype start = lastRows.first(end - 1).lastIndexOf('\n') + 1;
        QByteArrayView line = lastRows.sliced(start, end - 1 - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == headerLine)
            return firstLink(header);
        if (auto link = linkOf(line, columns))
            return link;
        // The next pass takes the line before: its LF is at start - 1.
        end = start;
    }
    return std::nullopt;
}
