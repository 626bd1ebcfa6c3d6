#pragma once
// The QM7 unit as data plus one pure function: no I/O, no clock, no threads.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm7sim {

using std::chrono::milliseconds;

// What goes wrong with one command's answer. Empty by default: the unit answers as it should.
// Every member has an initialiser so that designated initialisers ({.delay = 50ms}) compile
// warning-free.
struct Fault {
    bool noAnswer = false;               // the command is received but never answered
    milliseconds delay{0};               // pause before the first reply byte
    std::optional<std::string> reply{};  // this body instead of the model's (any bytes, NUL too)
    std::optional<char> terminator{};    // this byte instead of CR behind the body
    std::string extra{};                 // bytes sent right behind the terminator
    std::vector<std::size_t> splitAt{};  // byte offsets of the whole answer to pause before
    milliseconds splitPause{0};          // length of each of those pauses
    bool hangUp = false;                 // the line hangs up instead of answering
};

// The unit's settings. Replies are fixed-length texts, so the fields hold exactly that many bytes.
struct UnitState {
    std::string model = "QM7";           // "U?", 3 characters
    std::string version = "1.05";        // "V?", 4 characters
    std::string frequency = "10";        // "F?", 2 characters
    int fsValue = 10000;                 // "D?", sent in six-digit form; "CFG" changes it
    milliseconds calibrationTime{1000};  // how long "CZ" and "CL" take before "OK"
};

// What the unit does with one received command line (without its CR).
struct Answer {
    std::optional<std::string> body{};  // reply without terminator; empty optional: no answer
    milliseconds delay{0};              // working time before the answer goes out
};

// The protocol model: command table, the "SON" rule and the effect of "CFG".
class Model {
public:
    explicit Model(UnitState state = {}) : m_state(std::move(state)) {}

    // Answers one command line as the unit would (no faults applied). Never throws.
    Answer respond(std::string_view line);

    const UnitState& state() const { return m_state; }
    UnitState& state() { return m_state; }

    // The key under which faults are filed: the command without its argument ("CFG", "CL").
    static std::string commandName(std::string_view line);

private:
    UnitState m_state;
    bool m_armed = false;  // the command before was "SON" answered "OK"
};

// The six-digit form the unit uses for "D?": decimal, zeros in front, "-" kept behind them.
std::string sixDigits(int value);

}  // namespace qm7sim
