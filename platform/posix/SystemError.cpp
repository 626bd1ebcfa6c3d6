#include "platform/SystemError.h"

#include <locale.h>
#include <string.h>

namespace {

// Above every errno value the C library knows.
constexpr int kLastError = 200;

// As the user reads it: strerror in the locale the application set.
QString shown(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

QString english(int error) {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c ? QString::fromLocal8Bit(::strerror_l(error, c)) : shown(error);
}

}  // namespace

Said systemError(int error) {
    return {english(error), shown(error)};
}

Said systemText(const QString& text) {
    for (int error = 1; error < kLastError; ++error) {
        if (shown(error) == text)
            return {english(error), text};
    }
    return Said::plain(text);
}
