#pragma once
// A simulated QM7 unit on the master side of a pseudo-terminal, served by a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/Qm7Model.h"

namespace qm7sim {

using Clock = std::chrono::steady_clock;

// One command as the unit received it.
struct Received {
    Clock::time_point at{};  // when its CR arrived
    std::string line{};      // the bytes before the CR
};

// The line settings in force on the device, as whoever opened it last left them.
struct LineSettings {
    unsigned baud = 0;     // bit/s in each direction; 0 when they differ or are not standard
    int dataBits = 0;      // 5 to 8
    char parity = 'N';     // 'N', 'E' or 'O'
    int stopBits = 0;      // 1 or 2
    bool rtsCts = false;   // hardware flow control
    bool xonXoff = false;  // software flow control in either direction
    bool raw = false;      // no line editing, echo, signals or translation of any byte
    bool ignoresBadBytes = false;  // IGNPAR: bytes with framing or parity errors are dropped
};

struct Options {
    UnitState unit{};
    bool paced = false;  // send and receive at 38400 bit/s, 10 bits a byte
    // Called on the simulator's thread for every command as it arrives, outside any lock.
    std::function<void(const Received&)> onReceived{};
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator();  // stops the thread and closes the line
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The slave device the tool opens, e.g. /dev/pts/7.
    std::string devicePath() const;

    // Faults for one command name ("?", "U?", "SON", "CFG", "CL" …); replaces any earlier one.
    // A silenced or hung-up command never reaches the model (a silent "SON" arms nothing); under
    // any other fault the model still takes it (a "CFG" with a replaced reply still sets the
    // value).
    void setFault(const std::string& command, Fault fault);
    void clearFaults();

    // Changes the unit's settings while running.
    void setUnit(const UnitState& unit);
    UnitState unit() const;

    // Writes bytes onto the line now, unasked; returns once they are written (or the line is gone).
    void sendUnasked(const std::string& bytes);

    // Hangs the line up now: the master side is closed and the tool sees a hang-up.
    // Returns once it is done; the simulator then serves nothing more.
    void hangUp();

    // The settings the device's terminal holds now (not after hangUp).
    LineSettings lineSettings() const;

    // Every command received so far, in order.
    std::vector<Received> transcript() const;
    std::vector<std::string> commands() const;  // only the lines
    std::string receivedBytes() const;          // every byte received, CRs included
    void clearTranscript();

    // Waits until at least n commands were received; false at the deadline.
    bool waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const;

    // When the last byte of the most recent answer was handed to the line (for benchmarks); set
    // just after that write, so a reader may see it a moment after the byte.
    Clock::time_point lastReplyEnd() const;

private:
    struct Arriving {
        char byte;
        Clock::time_point at;  // when it counts as received (later than read when paced)
    };

    // All of these run on the simulator's thread.
    void run();
    bool waitUntil(std::optional<Clock::time_point> deadline);
    void waitForStop();
    bool handleRequests();
    void readLine();
    void admitArrived(Clock::time_point now);
    void serve(const std::string& line);
    void answer(const std::string& bytes, const Fault& fault);
    // lastByte, if given, gets the moment the last byte was handed to the line.
    bool writeBytes(std::string_view bytes, Clock::time_point* lastByte = nullptr);
    bool writeAll(std::string_view bytes);
    bool stopping() const;
    void closeLine();
    void wake();
    void drainWake();

    int m_master = -1;
    int m_slaveKeepAlive = -1;
    int m_wake[2] = {-1, -1};
    std::string m_devicePath;
    Options m_options;
    Model m_model;
    std::map<std::string, Fault> m_faults;
    std::vector<Received> m_transcript;
    std::string m_received;
    std::string m_pendingUnasked;
    std::size_t m_unaskedQueued = 0;   // sendUnasked calls so far
    std::size_t m_unaskedWritten = 0;  // of those, how many are on the line
    Clock::time_point m_lastReplyEnd{};
    bool m_stop = false;
    bool m_hangUpRequested = false;
    bool m_hungUp = false;
    // Owned by the thread alone.
    std::deque<Arriving> m_arriving;
    std::string m_partialLine;
    std::deque<std::string> m_commandQueue;
    Clock::time_point m_lastArrival{};  // paced reception: when the latest byte counts as received
    Clock::time_point m_lineFreeAt{};   // paced sending: when the latest byte has left
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::thread m_thread;
};

// Puts the port-map link <configHome>/QM7_Cal/ports/<portName> -> device in place (replacing one).
// Returns the link's path.
std::string linkPort(const std::string& configHome, const std::string& portName,
                     const std::string& device);

}  // namespace qm7sim
