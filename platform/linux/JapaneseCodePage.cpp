// Qt's converters, which are ICU's here.
#include "platform/JapaneseCodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
constexpr const char* kShiftJis = "Shift_JIS";
}

std::optional<QByteArray> toJapaneseCodePage(QStringView text) {
    // Stateless, so that a broken surrogate cannot carry over into what follows.
    QStringEncoder encoder(kShiftJis, QStringConverter::Flag::Stateless);
    QStringDecoder decoder(kShiftJis, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    // The encoder writes an unmappable character as a two-byte substitute; only a round trip
    // tells it apart from a real full-width character.
    if (QString(decoder.decode(bytes)) != text)
        return std::nullopt;
    return bytes;
}

QString fromJapaneseCodePage(const QByteArray& bytes) {
    return QStringDecoder(kShiftJis).decode(bytes);
}
