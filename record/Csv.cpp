/*
 * showBytes and showText escape a single value, csvRow quotes and joins values into a line, and
 * parseCsvRow splits a line again. The two layers are separate: parsing undoes the quoting but
 * leaves the backslash escapes in place, so a reader gets the shown form, not the original bytes.
 */
#include "record/Csv.h"

namespace {

bool isFormulaStart(char16_t c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@';
}

QString hexEscape(unsigned value, int digits) {
    // toUpper applies to the digits alone, so the x or u stays lowercase: 0x1B becomes \x1B.
    return (digits == 2 ? QStringLiteral("\\x") : QStringLiteral("\\u")) +
           QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString showBytes(QByteArrayView bytes) {
    QString shown;
    shown.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Unsigned, or a byte such as 0xE9 could turn negative and widen to more than two hex
        // digits.
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\\')
            shown += QStringLiteral("\\\\");
        else if (b < 0x20 || b > 0x7E || (i == 0 && isFormulaStart(b)))
            shown += hexEscape(b, 2);
        else
            shown += QChar(b);
    }
    return shown;
}

QString showText(QStringView text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A whole pair passes as it is; a lone half falls through to the escape, since UTF-8 can't
        // carry it.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            shown += text.mid(i, 2);
            ++i;
        } else if (c == u'\\') {
            shown += QStringLiteral("\\\\");
        } else if (isControl(c) || QChar::isSurrogate(c) || (i == 0 && isFormulaStart(c))) {
            shown += hexEscape(c, c < 0x100 ? 2 : 4);
        } else {
            shown += QChar(c);
        }
    }
    return shown;
}

QByteArray csvRow(const QStringList& fields) {
    QByteArray row;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            row += ',';
        QByteArray field = fields[i].toUtf8();
        if (field.contains(',') || field.contains('"') || field.contains('\r') ||
            field.contains('\n')) {
            // Doubling comes before the outer quotes are added, or those would be doubled too: a"b
            // becomes "a""b".
            field.replace("\"", "\"\"");
            field = '"' + field + '"';
        }
        row += field;
    }
    return row + "\r\n";
}

QStringList parseCsvRow(const QByteArray& row) {
    QStringList fields;
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted) {
            if (c != '"')
                field += c;
            else if (i + 1 < row.size() && row[i + 1] == '"')
                field += row[++i];
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << QString::fromUtf8(field);
            field.clear();
        } else if (c != '\r' && c != '\n') {
            field += c;
        }
    }
    // No comma follows the last field, so it is added here; an empty row gives one empty field.
    return fields << QString::fromUtf8(field);
}
