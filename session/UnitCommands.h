#pragma once
// The QM7 unit's command set: what goes out, how many characters come back, how long to wait.

#include <chrono>

namespace Qm7 {

using std::chrono::milliseconds;

struct UnitCommand {
    const char* text;  // without the CR the link appends
    int replyLength;   // characters before the one terminator byte
    milliseconds timeout;
    bool changesUnit = false;  // the record announces it before it goes out
};

// clang-format off
inline constexpr UnitCommand kAreYouThere {"?",   2, milliseconds{50}};    // "OK"
inline constexpr UnitCommand kModel       {"U?",  3, milliseconds{50}};    // "QM7"
inline constexpr UnitCommand kVersion     {"V?",  4, milliseconds{50}};
inline constexpr UnitCommand kFrequency   {"F?",  2, milliseconds{50}};
inline constexpr UnitCommand kFsValue     {"D?",  6, milliseconds{50}};    // six-digit form
inline constexpr UnitCommand kServiceOn   {"SON", 2, milliseconds{50}};    // "OK" arms a change
inline constexpr UnitCommand kWriteFs     {"CFG", 2, milliseconds{2000}, true};  // + six digits, "OK"
inline constexpr UnitCommand kZeroCal     {"CZ",  2, milliseconds{6000}, true};  // "OK"
inline constexpr UnitCommand kLoadCal     {"CL",  2, milliseconds{6000}, true};  // + six digits, "OK"
// clang-format on

inline constexpr char kOk[] = "OK";
inline constexpr char kModelName[] = "QM7";

}  // namespace Qm7
