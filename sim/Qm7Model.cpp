/*
 * Answers one command line at a time with a reply text and a working time, from the settings and a
 * one-shot armed flag. An accepted "SON" arms just the command directly after it, so "SON", "?",
 * "CZ" ends in "NG". Waiting and sending are left to the caller.
 */
#include "sim/Qm7Model.h"

#include <algorithm>

namespace qm7sim {

namespace {

constexpr std::size_t kArgumentLength = 6;  // "CFG" and "CL" take six characters
constexpr std::size_t kDisplayWidth = 6;    // the "D?" reply

bool hasArgument(std::string_view line, std::string_view name) {
    return line.size() == name.size() + kArgumentLength && line.starts_with(name);
}

bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers check with allDigits first; any other character would give a wrong number.
int toInt(std::string_view digits) {
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');  // six digits fit an int
    return value;
}

}  // namespace

Answer Model::respond(std::string_view line) {
    const bool armed = m_armed;
    m_armed = false;  // every command but an accepted "SON" disarms
    const Answer ng{"NG", milliseconds{0}};
    const Answer ok{"OK", milliseconds{0}};

    if (line == "?")
        return ok;
    if (line == "U?")
        return {m_state.model, milliseconds{0}};
    if (line == "V?")
        return {m_state.version, milliseconds{0}};
    if (line == "F?")
        return {m_state.frequency, milliseconds{0}};
    if (line == "D?")
        return {sixDigits(m_state.fsValue), milliseconds{0}};
    if (line == "SON") {
        m_armed = true;
        return ok;
    }
    // A "CFG" with a wrong length or a non-digit falls through to the last "NG" and has used up
    // the arming.
    if (hasArgument(line, "CFG") && allDigits(line.substr(3))) {
        if (!armed)
            return ng;
        m_state.fsValue = toInt(line.substr(3));
        return ok;
    }
    if (line == "CZ" || hasArgument(line, "CL"))
        return armed ? Answer{"OK", m_state.calibrationTime} : ng;
    return ng;
}

std::string Model::commandName(std::string_view line) {
    // Only the prefix counts, so a malformed "CFG12" gets the key "CFG" too.
    for (std::string_view name : {"CFG", "CL"}) {
        if (line.starts_with(name))
            return std::string(name);
    }
    return std::string(line);
}

std::string sixDigits(int value) {
    std::string text = std::to_string(value);
    // 10000 has five characters, so one zero goes in front: "010000". Longer numbers are not cut.
    if (text.size() < kDisplayWidth)
        text.insert(0, kDisplayWidth - text.size(), '0');
    return text;
}

}  // namespace qm7sim
