// The system's own code page 932 (Qt without ICU has no Shift_JIS converter on Windows).
#include "platform/JapaneseCodePage.h"

#include <windows.h>

namespace {
constexpr UINT kCodePage = 932;
}

// Gives the whole text or nothing: one character without an exact counterpart in the code page
// yields nullopt. Empty text returns early, since the conversion call reports a zero length as an
// error.
std::optional<QByteArray> toJapaneseCodePage(QStringView text) {
    if (text.isEmpty())
        return QByteArray();
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int length = int(text.size());
    BOOL substituted = FALSE;
    // The first pass only measures. For "Aあ" it gives 3, one byte for the letter and two for the
    // kana.
    const int size = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0,
                                         nullptr, &substituted);
    if (size <= 0 || substituted)
        return std::nullopt;
    QByteArray bytes(size, '\0');
    WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, length, bytes.data(), size, nullptr,
                        &substituted);
    if (substituted)
        return std::nullopt;
    return bytes;
}

QString fromJapaneseCodePage(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    const int length = int(bytes.size());
    const int size = MultiByteToWideChar(kCodePage, 0, bytes.constData(), length, nullptr, 0);
    // With flags 0 malformed bytes don't fail the call; should it fail anyway, each byte becomes
    // one replacement character.
    if (size <= 0)
        return QString(bytes.size(), QChar::ReplacementCharacter);
    QString text(size, QChar());
    MultiByteToWideChar(kCodePage, 0, bytes.constData(), length,
                        reinterpret_cast<wchar_t*>(text.data()), size);
    return text;
}
