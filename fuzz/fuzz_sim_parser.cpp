// The simulated unit's command parser on arbitrary lines: it must never crash, answer every
// line it does not know with "NG", and run a changing command only right after "SON".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/Qm7Model.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool isChange(std::string_view line) {
    return line == "CZ" || line.starts_with("CFG") || line.starts_with("CL");
}

}  // namespace

// The input is a run of command lines separated by CR, as the unit would receive them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    qm7sim::Model model;
    bool armed = false;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\r', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;

        const std::string name = qm7sim::Model::commandName(line);
        require(line.starts_with(name));
        const int fsBefore = model.state().fsValue;
        const qm7sim::Answer answer = model.respond(line);
        require(answer.body.has_value());
        require(answer.delay.count() >= 0);
        if (isChange(line) && *answer.body == "OK")
            require(armed);
        if (model.state().fsValue != fsBefore)
            require(armed && line.starts_with("CFG") && *answer.body == "OK");
        require(qm7sim::sixDigits(model.state().fsValue).size() >= 6);
        armed = line == "SON" && *answer.body == "OK";
    }
    return 0;
}
