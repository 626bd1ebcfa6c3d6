// qm7-sim: a simulated QM7 unit on a pseudo-terminal, for the demo and for trying the tool by hand.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/Qm7Simulator.h"

namespace {

using namespace qm7sim;

// A raw string, so the backslashes in the escape list print as typed. The defaults named here are
// only text: parse leaves a UnitState field alone unless its flag is given, so a changed default
// there needs changing here too.
constexpr const char* kUsage = R"(usage: qm7-sim [options]
Runs a simulated QM7 unit on a pseudo-terminal until SIGINT or SIGTERM.
Prints the device path (and with --link the link path) on stdout, every command received on stderr.

  --link COMn            point the port map's COMn at the device
                         ($XDG_CONFIG_HOME/QM7_Cal/ports/COMn, default ~/.config); removed at exit
  --paced                send and receive at 38400 bit/s
  --fs N                 FS display value ("D?"), default 10000
  --model XXX            model name ("U?"), 3 characters, default QM7
  --version VVVV         version ("V?"), 4 characters, default 1.05
  --frequency FF         measuring frequency ("F?"), 2 characters, default 10
  --calibration-ms N     time "CZ" and "CL" take, default 1000
Faults, per command name (?, U?, V?, F?, D?, SON, CFG, CZ, CL); repeatable:
  --silent CMD           never answer CMD
  --delay CMD=MS         answer CMD MS milliseconds late
  --reply CMD=TEXT       answer CMD with TEXT (escapes: \\ \r \n \xHH, so \x00 is NUL)
  --terminator CMD=HEX   end the answer with this byte instead of CR (e.g. 0a)
  --extra CMD=TEXT       send TEXT behind the terminator (same escapes)
  --split CMD=N[,N...]:MS  pause MS milliseconds before each byte offset N of the answer
  --hang-up CMD          hang the line up when CMD arrives
  --help                 this text
)";

// Kept apart from other runtime errors so that main can answer a bad command line with exit code 2
// and a failure while serving with 1.
struct BadArgument : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Faults are gathered here per command name and handed over in one go, because setFault replaces
// the earlier fault of a command instead of merging with it.
struct Settings {
    bool help = false;
    Options options;
    std::map<std::string, Fault> faults;
    std::string linkName;
};

// The whole text must be one number that fits an int: "", "12x" and "99999999999" all throw.
// from_chars takes a leading minus but no plus sign or blanks.
int toInt(std::string_view text, const std::string& what) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw BadArgument(what + ": not a number: " + std::string(text));
    return value;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which hexByte relies on to refuse it.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Both digits are checked before the sum, so "0a" gives 0 * 16 + 10 = 10, a line feed.
char hexByte(std::string_view two, const std::string& what) {
    if (two.size() != 2 || hexDigit(two[0]) < 0 || hexDigit(two[1]) < 0)
        throw BadArgument(what + ": expected two hex digits, got " + std::string(two));
    return static_cast<char>(hexDigit(two[0]) * 16 + hexDigit(two[1]));
}

// The result may hold NUL bytes, since \x00 adds one, so it must be handled by its length and not
// as a C string.
std::string unescape(std::string_view text, const std::string& what) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Moves on to the escape letter, and checks the end first so that text[i] below stays in
        // range.
        if (++i == text.size())
            throw BadArgument(what + ": text ends in a backslash");
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 'x':
                // substr cuts off at the end of the text, so "\x4" passes on just "4" and hexByte
                // refuses it.
                out += hexByte(text.substr(i + 1, 2), what);
                // Skips the two digits; the loop's own step then passes the second one. In "\x41B"
                // i goes from 1 to 3, then to 4, the B.
                i += 2;
                break;
            default:
                throw BadArgument(what + ": unknown escape \\" + std::string(1, text[i]));
        }
    }
    return out;
}

// Counts bytes, so a letter that UTF-8 encodes in two bytes counts as two.
std::string exactly(std::string_view text, std::size_t length, const std::string& what) {
    if (text.size() != length)
        throw BadArgument(what + " takes " + std::to_string(length) + " characters");
    return std::string(text);
}

// "2,5:100" sets a pause of 100 ms and adds the offsets 2 and 5. A repeated flag for the same
// command adds its offsets to the earlier ones but replaces their pause.
void parseSplit(std::string_view value, Fault& fault, const std::string& what) {
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos)
        throw BadArgument(what + ": expected N[,N...]:MS");
    fault.splitPause = milliseconds(toInt(value.substr(colon + 1), what));
    std::string_view offsets = value.substr(0, colon);
    while (true) {
        const auto comma = offsets.find(',');
        // Without a comma the count is npos and substr takes all that is left, the last offset. An
        // empty offset, as in "2,:100", throws in toInt.
        fault.splitAt.push_back(static_cast<std::size_t>(toInt(offsets.substr(0, comma), what)));
        if (comma == std::string_view::npos)
            break;
        offsets.remove_prefix(comma + 1);
    }
}

// A fault flag: "--silent CMD" and "--hang-up CMD" take a name, the others CMD=VALUE.
bool parseFault(const std::string& flag, std::string_view arg, Settings& settings) {
    if (flag == "--silent" || flag == "--hang-up") {
        // operator[] finds the command's fault or makes a default one, so several flags for one
        // command add up in a single Fault.
        Fault& fault = settings.faults[Model::commandName(arg)];
        (flag == "--silent" ? fault.noAnswer : fault.hangUp) = true;
        return true;
    }
    // Answers false before looking at the argument, so that parse reports an unknown option and
    // not a missing "=".
    if (flag != "--delay" && flag != "--reply" && flag != "--terminator" && flag != "--extra" &&
        flag != "--split")
        return false;
    // Splits at the first "=", so the text of a reply may contain more of them: "?=A=B" answers
    // "?" with "A=B".
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0)
        throw BadArgument(flag + ": expected CMD=VALUE");
    Fault& fault = settings.faults[Model::commandName(arg.substr(0, eq))];
    const std::string_view value = arg.substr(eq + 1);
    if (flag == "--delay")
        fault.delay = milliseconds(toInt(value, flag));
    else if (flag == "--reply")
        fault.reply = unescape(value, flag);
    else if (flag == "--terminator")
        fault.terminator = hexByte(value, flag);
    else if (flag == "--extra")
        fault.extra = unescape(value, flag);
    else
        parseSplit(value, fault, flag);
    return true;
}

// Reads on after --help, so a bad argument behind it still throws. Of a repeated unit option the
// last one counts.
Settings parse(int argc, char** argv) {
    Settings settings;
    UnitState& unit = settings.options.unit;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "--paced") {
            (flag == "--help" ? settings.help : settings.options.paced) = true;
            continue;
        }
        // A last word without a value may be either mistake, as the flag's name has not been
        // checked yet.
        if (i + 1 >= argc)
            throw BadArgument("unknown option or missing value: " + flag);
        const std::string_view arg = argv[++i];
        if (flag == "--link") {
            // The name becomes the last part of the link's path, so a slash would put the link in
            // another directory.
            if (arg.empty() || arg.find('/') != std::string_view::npos)
                throw BadArgument("--link takes a port name such as COM3");
            settings.linkName = arg;
        } else if (flag == "--fs") {
            unit.fsValue = toInt(arg, flag);
        } else if (flag == "--model") {
            unit.model = exactly(arg, 3, flag);
        } else if (flag == "--version") {
            unit.version = exactly(arg, 4, flag);
        } else if (flag == "--frequency") {
            unit.frequency = exactly(arg, 2, flag);
        } else if (flag == "--calibration-ms") {
            unit.calibrationTime = milliseconds(toInt(arg, flag));
        } else if (!parseFault(flag, arg, settings)) {
            throw BadArgument("unknown option: " + flag);
        }
    }
    return settings;
}

// The backslash is escaped too, as \x5c, so a printed \x0a always stands for a byte and never for
// four typed characters.
std::string printable(std::string_view line) {
    std::string out;
    for (const char ch : line) {
        // Where char is signed, 0xff would otherwise reach %02x as a negative int and print as
        // ffffffff.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// An empty XDG_CONFIG_HOME counts as unset. Without HOME the result is relative to the working
// directory.
std::string configHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.config";
}

// Removes the link only while it still points at our device, so a newer one is left alone.
void removeLink(const std::string& link, const std::string& device) {
    // With an error code nothing throws here; a missing link reads as an empty path, which does
    // not match the device.
    std::error_code ec;
    if (std::filesystem::read_symlink(link, ec) == device)
        std::filesystem::remove(link, ec);
}

int serve(const Settings& settings) {
    // Block the stop signals before the simulator's thread exists, so that only sigwait gets them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits the mask of the thread that creates it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Options options = settings.options;
    const auto start = Clock::now();
    // Runs on the simulator's thread and takes its own copy of start. It writes to stderr, leaving
    // stdout to the paths alone.
    options.onReceived = [start](const Received& r) {
        const double seconds = std::chrono::duration<double>(r.at - start).count();
        std::fprintf(stderr, "[%10.3f] %s\n", seconds, printable(r.line).c_str());
    };
    std::string link;
    {
        Simulator sim(options);
        // Set before the path is printed, so a tool that waits for the path meets the faults from
        // its first command on.
        for (const auto& [command, fault] : settings.faults)
            sim.setFault(command, fault);
        // endl flushes; through a pipe the path could otherwise sit in the buffer while this
        // thread sleeps in sigwait.
        std::cout << sim.devicePath() << std::endl;
        if (!settings.linkName.empty()) {
            link = linkPort(configHome(), settings.linkName, sim.devicePath());
            std::cout << link << std::endl;
        }
        int signal = 0;
        // Holds the block open until a stop signal comes; leaving it destroys sim, which ends the
        // thread and closes the line.
        sigwait(&stopSignals, &signal);
        if (!link.empty())
            removeLink(link, sim.devicePath());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    try {
        settings = parse(argc, argv);
    } catch (const BadArgument& e) {
        std::cerr << "qm7-sim: " << e.what() << "\nTry qm7-sim --help.\n";
        return 2;
    }
    // Looked at only after the whole command line has parsed, and before any device is made.
    if (settings.help) {
        std::cout << kUsage;
        return 0;
    }
    try {
        return serve(settings);
    } catch (const std::exception& e) {
        std::cerr << "qm7-sim: " << e.what() << "\n";
        return 1;
    }
}
