#include "record/Chain.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteScan.h"
#include "platform/Sha256.h"

namespace {

constexpr qsizetype kHashDigits = 64;

bool isHash(QByteArrayView field) {
    if (field.size() != kHashDigits)
        return false;
    // Without a branch per digit: random digits would defeat the processor's guess at each.
    bool hex = true;
    for (const char c : field)
        hex &= (unsigned(c - '0') <= 9) | (unsigned(c - 'a') <= 5);
    return hex;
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

// How many times c occurs in [at, end), eight bytes at a time: a byte equal to c becomes zero,
// zero is the one byte whose high bit the sum below leaves clear, and the multiplication adds
// up the bytes' marks.
qsizetype countByte(const char* at, const char* end, char c) {
    constexpr quint64 kLow7 = 0x7f7f7f7f7f7f7f7fULL, kHigh = 0x8080808080808080ULL;
    const quint64 pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
    qsizetype count = 0;
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, sizeof word);
        const quint64 x = word ^ pattern;
        const quint64 marks = (~(((x & kLow7) + kLow7) | x) & kHigh) >> 7;
        count += qsizetype((marks * 0x0101010101010101ULL) >> 56);
    }
    return count + std::count(at, end, c);
}

// How many fields the line holds as a CSV parser reads it; nothing when a quote is left open.
// Commas are counted between quoted stretches, which memchr finds.
std::optional<qsizetype> fieldCount(QByteArrayView line) {
    qsizetype fields = 1;
    const char* at = line.data();
    const char* const end = at + line.size();
    while (at < end) {
        const auto* quote = static_cast<const char*>(std::memchr(at, '"', size_t(end - at)));
        fields += countByte(at, quote ? quote : end, ',');
        if (!quote)
            break;
        const auto* closing =
            static_cast<const char*>(std::memchr(quote + 1, '"', size_t(end - quote - 1)));
        if (!closing)
            return std::nullopt;
        at = closing + 1;
    }
    return fields;
}

QByteArray hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    QByteArray text(kHashDigits, Qt::Uninitialized);
    char* out = text.data();
    for (const unsigned char b : digest) {
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 0xF];
    }
    return text;
}

}  // namespace

ChainLink firstLink(QByteArrayView header) {
    return {0, hex(sha256(header))};
}

std::optional<ChainLink> linkOf(QByteArrayView line, qsizetype columns) {
    // The two last fields are never quoted, so they are found from the end.
    const qsizetype hashComma = lastIndexOfByte(line, ',');
    if (hashComma <= 0)
        return std::nullopt;
    const qsizetype rowComma = lastIndexOfByte(line.first(hashComma), ',');
    if (rowComma < 0)
        return std::nullopt;
    const QByteArrayView hash = line.sliced(hashComma + 1);
    const auto row = number(line.sliced(rowComma + 1, hashComma - rowComma - 1));
    if (!row || !isHash(hash) || fieldCount(line) != columns)
        return std::nullopt;
    return ChainLink{*row, hash.toByteArray()};
}

QByteArray rowHash(QByteArrayView previousHash, QByteArrayView lineUpToHash) {
    return hex(sha256(previousHash, lineUpToHash));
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
    qsizetype end = lastIndexOfByte(lastRows, '\n') + 1;  // whole lines only
    while (end > 0) {
        // lastRows[end - 1] is a line's LF.
        const qsizetype start = lastIndexOfByte(lastRows.first(end - 1), '\n') + 1;
        QByteArrayView line = lastRows.sliced(start, end - 1 - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == headerLine)
            return firstLink(header);
        if (auto link = linkOf(line, columns))
            return link;
        end = start;
    }
    return std::nullopt;
}
