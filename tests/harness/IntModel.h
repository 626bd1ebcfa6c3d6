// A second, deliberately plain reading of the integer conversion rules, for comparison with
// StrToInt in unit tests and fuzzing. Written on std::string with whole-token checks rather
// than a character loop, so that a shared slip is unlikely.
#pragma once

#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm7test {

// The value StrToInt must give for `text`, or nothing where it must throw.
inline std::optional<int> modelStrToInt(QStringView text) {
    // Every character of a valid number is single-byte ASCII.
    std::string narrow;
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x80)
            return std::nullopt;
        narrow += static_cast<char>(ch.unicode());
    }
    std::string_view body = narrow;
    body.remove_prefix(std::min(body.find_first_not_of(' '), body.size()));

    bool hex = false;
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (body.starts_with(prefix)) {
            body.remove_prefix(prefix.size());
            hex = true;
            break;
        }
    }
    bool negative = false;
    if (!hex && (body.starts_with('+') || body.starts_with('-'))) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }

    const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (body.empty() || body.find_first_not_of(allowed) != std::string_view::npos)
        return std::nullopt;
    body.remove_prefix(std::min(body.find_first_not_of('0'), body.size() - 1));
    if (body.size() > (hex ? 8u : 10u))
        return std::nullopt;

    std::int64_t value = 0;
    for (const char c : body) {
        const char lower = static_cast<char>(c | 0x20);
        value = value * (hex ? 16 : 10) +
                static_cast<std::int64_t>(std::string_view("0123456789abcdef").find(lower));
    }
    if (hex)
        return static_cast<int>(value >= 0x80000000LL ? value - 0x100000000LL : value);
    if (negative)
        value = -value;
    if (value < -2147483648LL || value > 2147483647LL)
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace qm7test
