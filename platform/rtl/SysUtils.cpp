#include "platform/rtl/SysUtils.h"

#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

#include "platform/JapaneseCodePage.h"

namespace {

// A pasted page of text would bury the message.
constexpr int kMaxQuotedCharacters = 64;
constexpr int kMaxHexDigits = 8;
constexpr std::int64_t kInt32Limit = std::int64_t{1} << 31;

// The JIS X 0208 forms that Linux input methods produce where code page 932 has its own
// (〜 for ～, ‖ for ∥ …): ICU's table has no entry for them, but the window's code page maps
// them to its two-byte character by best fit.
constexpr char16_t kBestFitTwoBytes[] = {
    u'\u301C',  // 〜 WAVE DASH
    u'\u2016',  // ‖ DOUBLE VERTICAL LINE
    u'\u2212',  // − MINUS SIGN
    u'\u2014',  // — EM DASH
    u'\u00A2',  // ¢ CENT SIGN
    u'\u00A3',  // £ POUND SIGN
    u'\u00AC',  // ¬ NOT SIGN
};

bool isBestFitTwoBytes(QStringView character) {
    return character.size() == 1 &&
           std::find(std::begin(kBestFitTwoBytes), std::end(kBestFitTwoBytes),
                     character.front().unicode()) != std::end(kBestFitTwoBytes);
}

// Code units of the character at `i`: a valid surrogate pair is one character.
qsizetype characterSize(QStringView text, qsizetype i) {
    return QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text[i + 1].unicode())
               ? 2
               : 1;
}

// The text as given, with controls and broken surrogates made visible so that they cannot
// garble the message, and cut short when it is absurdly long.
QString quotedForMessage(QStringView text) {
    QString out;
    qsizetype i = 0;
    for (int shown = 0; i < text.size() && shown < kMaxQuotedCharacters; ++shown) {
        const qsizetype size = characterSize(text, i);
        const char16_t c = text[i].unicode();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            out += QString::asprintf("\\x%02X", unsigned{c});
        else if (size == 1 && QChar::isSurrogate(c))
            out += QString::asprintf("\\u%04X", unsigned{c});
        else
            out += text.sliced(i, size);
        i += size;
    }
    if (i < text.size())
        out += u'…';
    return out;
}

bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

int hexDigitValue(char16_t c) {
    if (isAsciiDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The whole of `digits` as a 32-bit pattern; leading zeros are free, more is too large.
std::optional<int> parseHex(QStringView digits) {
    if (digits.isEmpty())
        return std::nullopt;
    std::uint32_t pattern = 0;
    int significant = 0;
    for (const QChar ch : digits) {
        const int digit = hexDigitValue(ch.unicode());
        if (digit < 0)
            return std::nullopt;
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > kMaxHexDigits)
            return std::nullopt;
        pattern = pattern << 4 | static_cast<std::uint32_t>(digit);
    }
    return static_cast<int>(pattern);  // modular since C++20
}

// The whole of `digits` as a decimal magnitude with the given sign, within 32 bits.
std::optional<int> parseDecimal(QStringView digits, bool negative) {
    if (digits.isEmpty())
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (const QChar ch : digits) {
        if (!isAsciiDigit(ch.unicode()))
            return std::nullopt;
        magnitude = magnitude * 10 + (ch.unicode() - u'0');
        if (magnitude > kInt32Limit)  // stops before 64 bits could overflow
            return std::nullopt;
    }
    if (!negative && magnitude == kInt32Limit)
        return std::nullopt;
    return static_cast<int>(negative ? -magnitude : magnitude);
}

std::optional<int> parseInteger(QStringView text) {
    while (!text.isEmpty() && text.front() == u' ')
        text = text.sliced(1);
    if (text.isEmpty())
        return std::nullopt;
    const char16_t first = text.front().unicode();
    if (first == u'$' || first == u'x' || first == u'X')
        return parseHex(text.sliced(1));
    // "0x" alone is a prefix without digits, not the number 0 followed by an "x".
    if (text.startsWith(u"0x") || text.startsWith(u"0X"))
        return parseHex(text.sliced(2));
    if (first == u'+' || first == u'-')
        return parseDecimal(text.sliced(1), first == u'-');
    return parseDecimal(text, false);
}

}  // namespace

EConvertError::EConvertError(const QString& message)
    : m_message(message), m_utf8(message.toStdString()) {}

int StrToInt(const QString& text) {
    if (const std::optional<int> value = parseInteger(text))
        return *value;
    throw EConvertError(
        QStringLiteral("'%1' は正しい整数値ではありません").arg(quotedForMessage(text)));
}

QString IntToStr(int value) {
    return QString::number(value);
}

int ShiftJisLength(const QString& text) {
    int length = 0;
    for (qsizetype i = 0; i < text.size();) {
        const QStringView character = QStringView(text).sliced(i, characterSize(text, i));
        i += character.size();
        if (isBestFitTwoBytes(character)) {
            length += 2;
            continue;
        }
        const std::optional<QByteArray> bytes = toJapaneseCodePage(character);
        length += bytes ? static_cast<int>(bytes->size()) : 1;
    }
    return length;
}

QString SysErrorMessage(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString FromShiftJis(const QByteArray& bytes) {
    return fromJapaneseCodePage(bytes);
}
