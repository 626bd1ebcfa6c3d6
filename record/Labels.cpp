/*
 * Decodes a label strictly, then walks it once by code point, refusing the first unacceptable
 * character and counting the others for the length check. On refusal the reason is written through
 * why, which must not be null; on success why is left untouched.
 */
#include "record/Labels.h"

#include <QStringDecoder>

#include "platform/Language.h"

std::optional<QString> checkedLabel(QByteArrayView utf8, qsizetype limit, QString* why) {
    // Stateless makes a sequence cut off at the end an error instead of input kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(utf8);
    if (decoder.hasError()) {
        *why = Language::translate("Labels", "not valid UTF-8");
        return std::nullopt;
    }
    qsizetype characters = 0;
    // A surrogate pair advances the iterator twice but counts once, so the limit and the reported
    // position are in code points.
    for (auto it = text.cbegin(); it != text.cend(); ++it, ++characters) {
        char32_t code = it->unicode();
        if (it->isHighSurrogate() && it + 1 != text.cend()) {
            code = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
            QChar::isNonCharacter(code)) {
            *why = Language::translate("Labels",
                                       "character %1 is U+%2, a control or formatting character")
                       .arg(characters + 1)
                       .arg(QString::number(uint(code), 16).toUpper().rightJustified(4, u'0'));
            return std::nullopt;
        }
    }
    if (characters > limit) {
        *why =
            Language::translate("Labels", "%1 characters; at most %2").arg(characters).arg(limit);

        return std::nullopt;
    }
    return text;
}
