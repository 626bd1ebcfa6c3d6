// StrToInt against a separately written reading of the same rules: a mismatch, a crash or
// undefined behaviour is a finding.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/rtl/SysUtils.h"
#include "tests/harness/IntModel.h"

namespace {

// Mostly single bytes as characters, so that numbers, signs and prefixes come up often; the
// byte 0xFF takes the next two bytes as any UTF-16 code unit (full-width digits, surrogates …).
QString textOf(const std::uint8_t* data, std::size_t size) {
    QString text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text += QChar(char16_t(data[i + 1] | data[i + 2] << 8));
            i += 2;
        } else {
            text += QChar(char16_t(data[i]));
        }
    }
    return text;
}

std::optional<int> converted(const QString& text) {
    try {
        return StrToInt(text);
    } catch (const EConvertError& e) {
        if (e.message().isEmpty())
            std::abort();
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = textOf(data, size);
    const std::optional<int> got = converted(text);
    if (got != qm7test::modelStrToInt(text))
        std::abort();
    // The decimal text of a value reads back as that value.
    if (got && converted(IntToStr(*got)) != got)
        std::abort();
    return 0;
}
