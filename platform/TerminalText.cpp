#include "platform/TerminalText.h"

#include "platform/StandardStreams.h"

namespace {

bool changesHowALineReads(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Surrogate:
            return true;
        default:
            return false;
    }
}

QString hex(char16_t unit, int digits) {
    return QString::number(unit, 16).toUpper().rightJustified(digits, u'0');
}

// Each character that changes how a line reads as \x (in the tool's notation, below U+0100) or
// \u and its code units; the rest copied.
QString escaped(QStringView text, bool json) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype size = pair ? 2 : 1;
        const char32_t code =
            pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : char32_t(text[i].unicode());
        if (!changesHowALineReads(code)) {
            out += text.sliced(i, size);
        } else if (code < 0x100 && !json) {
            out += QStringLiteral("\\x") + hex(char16_t(code), 2);
        } else {
            for (qsizetype k = i; k < i + size; ++k)
                out += QStringLiteral("\\u") + hex(text[k].unicode(), 4);
        }
        i += size;
    }
    return out;
}

}  // namespace

QString terminalSafe(QStringView text) {
    return escaped(text, false);
}

QString terminalSafeJson(QStringView json) {
    return escaped(json, true);
}

QByteArray standardStreamLine(QStringView line) {
    return standardStreamBytes(terminalSafe(line) + u'\n');
}
