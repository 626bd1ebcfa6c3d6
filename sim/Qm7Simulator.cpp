/*
 * Plays the unit on a pseudo-terminal. One thread reads the master side, stamps each byte with its
 * arrival time, cuts lines at CR, asks the model for the answer, applies the command's fault and
 * writes the bytes back, on request at the pace of a 38400 bit/s line. Other threads leave their
 * requests in fields under m_mutex and write to a pipe that ends the thread's poll; m_changed
 * tells them when something was received, written or closed. After a hang-up nothing is served,
 * but the thread lives until the destructor stops it.
 */
#include "sim/Qm7Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qm7sim {

namespace {

// 38400 bit/s, 10 bits a byte (start, eight data, stop).
constexpr std::chrono::nanoseconds kByteTime{10 * 1'000'000'000LL / 38400};
// A line nobody reads fills up; past this the rest of an answer is dropped, not waited for.
constexpr milliseconds kWriteGiveUp{1000};

// Reads errno, so it must follow the failed call directly.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    // With -1 stored a second close does nothing; the destructor relies on this after closeLine.
    fd = -1;
}

timespec toTimespec(std::chrono::nanoseconds d) {
    // A moment already past gives zero, because ppoll rejects a negative timeout.
    const auto ns = std::max<long long>(d.count(), 0);
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Paced bytes stand for a UART's timing, so the thread's own wake-up latency must not count as
// line time: sleep to just before the moment, then spin the last stretch.
constexpr std::chrono::microseconds kSpin{150};

// The steady clock is CLOCK_MONOTONIC; absolute deadlines keep paced bytes from drifting.
void sleepUntil(Clock::time_point at) {
    const timespec ts = toTimespec((at - kSpin).time_since_epoch());
    // The deadline is absolute, so a repeat after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    while (Clock::now() < at) {
    }
}

}  // namespace

Simulator::Simulator(Options options) : m_options(std::move(options)), m_model(m_options.unit) {
    try {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0)
            fail("posix_openpt");
        if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            fail("grantpt/unlockpt");
        char name[256];
        if (ptsname_r(m_master, name, sizeof name) != 0)
            fail("ptsname_r");
        m_devicePath = name;
        // Our own slave descriptor keeps the master from seeing a hang-up whenever the tool
        // has the device closed, and keeps the line settings in place between its opens.
        m_slaveKeepAlive = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slaveKeepAlive < 0)
            fail("open pty slave");
        termios tio{};
        if (tcgetattr(m_slaveKeepAlive, &tio) != 0)
            fail("tcgetattr");
        // A fresh terminal echoes and turns CR into newline: the simulator would read its own
        // answers as commands, and the tool would miss the terminator.
        cfmakeraw(&tio);
        cfsetspeed(&tio, B38400);
        if (tcsetattr(m_slaveKeepAlive, TCSANOW, &tio) != 0)
            fail("tcsetattr");
        // With a full line, write now returns EAGAIN instead of blocking the thread where a stop
        // could not reach it.
        if (fcntl(m_master, F_SETFL, O_NONBLOCK) != 0)
            fail("fcntl");
        if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            fail("pipe2");
    } catch (...) {
        // No destructor runs for a constructor that throws, so the descriptors are released here.
        closeFd(m_master);
        closeFd(m_slaveKeepAlive);
        closeFd(m_wake[0]);
        closeFd(m_wake[1]);
        throw;
    }
    // Started last, since the thread uses the descriptors and the pipe at once.
    m_thread = std::thread(&Simulator::run, this);
}

Simulator::~Simulator() {
    {
        // Set under the mutex, so that a caller about to wait on m_changed cannot miss the
        // notification.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    wake();
    // The thread still uses the descriptors until it has ended, so they are closed after the join.
    m_thread.join();
    closeFd(m_master);
    closeFd(m_slaveKeepAlive);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
}

std::string Simulator::devicePath() const {
    return m_devicePath;
}

LineSettings Simulator::lineSettings() const {
    // The settings belong to the device, not to one descriptor, so our own slave descriptor shows
    // what the tool has set. After a hang-up the query fails and the defaults are returned.
    termios tio{};
    LineSettings line;
    if (tcgetattr(m_slaveKeepAlive, &tio) != 0)
        return line;
    const std::pair<speed_t, unsigned> rates[] = {
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    for (const auto& [code, rate] : rates) {
        // An unlisted rate, or different rates for input and output, leaves baud at its default.
        if (cfgetispeed(&tio) == code && cfgetospeed(&tio) == code)
            line.baud = rate;
    }
    const std::pair<tcflag_t, int> sizes[] = {{CS5, 5}, {CS6, 6}, {CS7, 7}, {CS8, 8}};
    for (const auto& [code, bits] : sizes) {
        if ((tio.c_cflag & CSIZE) == code)
            line.dataBits = bits;
    }
    line.parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
    line.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    line.rtsCts = tio.c_cflag & CRTSCTS;
    line.xonXoff = tio.c_iflag & (IXON | IXOFF | IXANY);
    line.raw = !(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) &&
               !(tio.c_iflag & (ISTRIP | INLCR | IGNCR | ICRNL | PARMRK | IGNBRK | BRKINT)) &&
               !(tio.c_oflag & OPOST);
    line.ignoresBadBytes = tio.c_iflag & IGNPAR;
    return line;
}

// The key must have the form commandName returns: "CFG", not "CFG010000". The fault then applies
// to each such command until it is replaced or cleared.
void Simulator::setFault(const std::string& command, Fault fault) {
    std::lock_guard lock(m_mutex);
    m_faults[command] = std::move(fault);
}

void Simulator::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void Simulator::setUnit(const UnitState& unit) {
    std::lock_guard lock(m_mutex);
    // Replaces the settings only; a "SON" accepted before stays in force.
    m_model.state() = unit;
}

UnitState Simulator::unit() const {
    std::lock_guard lock(m_mutex);
    return m_model.state();
}

void Simulator::sendUnasked(const std::string& bytes) {
    std::unique_lock lock(m_mutex);
    if (bytes.empty() || m_hungUp || m_stop)
        return;
    m_pendingUnasked += bytes;
    // Tickets tell waiting callers whose bytes are out. If two calls queue tickets 1 and 2 before
    // the thread looks, it takes both texts at once, reports 2, and both callers return.
    const std::size_t ticket = ++m_unaskedQueued;
    wake();
    m_changed.wait(lock, [&] { return m_unaskedWritten >= ticket || m_hungUp || m_stop; });
}

void Simulator::hangUp() {
    std::unique_lock lock(m_mutex);
    // Only a request: the thread closes the line itself, so no descriptor disappears while it is
    // in use.
    m_hangUpRequested = true;
    wake();
    m_changed.wait(lock, [&] { return m_hungUp || m_stop; });
}

std::vector<Received> Simulator::transcript() const {
    std::lock_guard lock(m_mutex);
    return m_transcript;
}

std::vector<std::string> Simulator::commands() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    for (const Received& r : m_transcript)
        lines.push_back(r.line);
    return lines;
}

std::string Simulator::receivedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void Simulator::clearTranscript() {
    std::lock_guard lock(m_mutex);
    // The line being received is kept. A command half in at this point still enters the transcript
    // whole, while the received bytes hold just its tail.
    m_transcript.clear();
    m_received.clear();
}

bool Simulator::waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Counts commands since the last clearing, as soon as their CR is in and before they are
    // answered.
    return m_changed.wait_for(lock, timeout, [&] { return m_transcript.size() >= n; });
}

Clock::time_point Simulator::lastReplyEnd() const {
    std::lock_guard lock(m_mutex);
    return m_lastReplyEnd;
}

// ---- the simulator's thread ----

void Simulator::run() {
    // Without a deadline, true means that a command is queued, so front() is valid.
    while (waitUntil(std::nullopt)) {
        const std::string line = std::move(m_commandQueue.front());
        m_commandQueue.pop_front();
        serve(line);
    }
    waitForStop();
}

// Receives and takes requests until the deadline, or with none until a command is to be served.
// False once serving has ended (stop or hang-up).
bool Simulator::waitUntil(std::optional<Clock::time_point> deadline) {
    for (;;) {
        if (!handleRequests())
            return false;
        const Clock::time_point now = Clock::now();
        admitArrived(now);
        // With a deadline, commands that arrive meanwhile are only queued; they are served one
        // after another, once the current answer is finished.
        if (deadline ? now >= *deadline : !m_commandQueue.empty())
            return true;
        std::optional<Clock::time_point> until = deadline;
        // Wakes for the next byte due or the deadline, whichever is earlier.
        if (!m_arriving.empty())
            until = std::min(until.value_or(Clock::time_point::max()), m_arriving.front().at);
        // When paced, the poll ends 150 µs early; the following turns then poll with a zero
        // timeout until the moment has come.
        timespec timeout{};
        if (until)
            timeout =
                toTimespec(*until - now - (m_options.paced ? kSpin : std::chrono::microseconds{0}));
        pollfd fds[] = {{m_wake[0], POLLIN, 0}, {m_master, POLLIN, 0}};
        if (ppoll(fds, 2, until ? &timeout : nullptr, nullptr) < 0)
            continue;  // EINTR: look again
        if (fds[0].revents)
            drainWake();
        // Tests for any event, so that a hang-up or error also reaches readLine, which closes the
        // line.
        if (fds[1].revents)
            readLine();
    }
}

void Simulator::waitForStop() {
    while (!stopping()) {
        pollfd fd{m_wake[0], POLLIN, 0};
        // Undrained bytes would make poll return at once, over and over.
        if (poll(&fd, 1, -1) > 0)
            drainWake();
    }
}

// Writes unasked bytes and carries out a hang-up request; false once serving has ended.
bool Simulator::handleRequests() {
    std::string unasked;
    std::size_t ticket = 0;
    bool hang = false;
    {
        // Bytes and ticket are taken under one lock, so the ticket covers exactly these bytes.
        std::lock_guard lock(m_mutex);
        if (m_stop || m_hungUp)
            return false;
        hang = m_hangUpRequested;
        unasked.swap(m_pendingUnasked);
        ticket = m_unaskedQueued;
    }
    // A hang-up goes first: unasked bytes taken with it are dropped, and their sender is released
    // by m_hungUp.
    if (hang) {
        closeLine();
        return false;
    }
    if (!unasked.empty()) {
        // Written without the lock, since writeBytes takes it through stopping() and may need
        // long.
        writeBytes(unasked);
        std::lock_guard lock(m_mutex);
        // Set even if the write failed, or the sender would wait on.
        m_unaskedWritten = ticket;
        m_changed.notify_all();
    }
    return true;
}

void Simulator::readLine() {
    char buffer[4096];
    ssize_t n = ::read(m_master, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR)
        n = ::read(m_master, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        // The slave side is gone for good; polling it again would only spin.
        closeLine();
        return;
    }
    const Clock::time_point now = Clock::now();
    // One read may return many bytes that a real line would deliver one by one. At about 260 µs a
    // byte, three bytes read together are due after 260, 521 and 781 µs.
    for (ssize_t i = 0; i < n; ++i) {
        // A byte is in once all its ten bits have crossed the wire, the first one too.
        const Clock::time_point at =
            m_options.paced ? std::max(now, m_lastArrival) + kByteTime : now;
        m_lastArrival = at;
        m_arriving.push_back({buffer[i], at});
    }
}

// Moves bytes whose time has come into the record; a CR ends a command.
void Simulator::admitArrived(Clock::time_point now) {
    std::vector<Received> arrived;
    {
        std::lock_guard lock(m_mutex);
        // Arrival times never decrease along the queue, so the first byte not yet due ends the
        // loop.
        while (!m_arriving.empty() && m_arriving.front().at <= now) {
            const Arriving a = m_arriving.front();
            m_arriving.pop_front();
            m_received += a.byte;
            if (a.byte != '\r') {
                m_partialLine += a.byte;
                continue;
            }
            arrived.push_back({a.at, std::move(m_partialLine)});
            // A moved-from string has no specified content, so it is emptied explicitly.
            m_partialLine.clear();
            m_transcript.push_back(arrived.back());
            m_commandQueue.push_back(arrived.back().line);
        }
    }
    if (arrived.empty())
        return;
    m_changed.notify_all();
    // Called without the lock, so the callback may use transcript() and the like. It runs on the
    // simulator's thread, before the command is served; sendUnasked or hangUp called from it would
    // wait for this very thread.
    if (m_options.onReceived) {
        for (const Received& r : arrived)
            m_options.onReceived(r);
    }
}

void Simulator::serve(const std::string& line) {
    Fault fault;
    std::optional<Answer> reply;
    {
        std::lock_guard lock(m_mutex);
        // The fault is copied, so a change made during the delay does not affect this answer.
        if (auto it = m_faults.find(Model::commandName(line)); it != m_faults.end())
            fault = it->second;
        // A silenced or hung-up command never reaches the unit: a silent "SON" arms nothing.
        if (!fault.noAnswer && !fault.hangUp)
            reply = m_model.respond(line);
    }
    if (fault.hangUp) {
        closeLine();
        return;
    }
    if (!reply || !reply->body)
        return;
    // A fault's reply changes only the text. The model has already acted, so an armed "CFG"
    // reported as "NG" still stores its value.
    std::string bytes = fault.reply.value_or(*reply->body);
    bytes += fault.terminator.value_or('\r');
    bytes += fault.extra;
    // Both delays add up: 1000 ms of calibration and a 50 ms fault answer after 1050 ms. A stop or
    // hang-up meanwhile drops the answer.
    if (waitUntil(Clock::now() + reply->delay + fault.delay))
        answer(bytes, fault);
}

void Simulator::answer(const std::string& bytes, const Fault& fault) {
    std::vector<std::size_t> cuts = fault.splitAt;
    std::sort(cuts.begin(), cuts.end());
    std::size_t done = 0;
    // "OK" and CR with a cut at 1 goes out as "O", a pause, then "K" and CR. A cut at 0 pauses
    // before the first byte, and a repeated cut pauses twice.
    for (std::size_t cut : cuts) {
        // Cuts at or past the end are ignored, so the last piece is never empty and lastByte gets
        // set.
        if (cut >= bytes.size())
            break;
        if (!writeBytes(std::string_view(bytes).substr(done, cut - done)))
            return;
        done = cut;
        if (!waitUntil(Clock::now() + fault.splitPause))
            return;
    }
    Clock::time_point lastByte;
    if (!writeBytes(std::string_view(bytes).substr(done), &lastByte))
        return;
    std::lock_guard lock(m_mutex);
    m_lastReplyEnd = lastByte;
}

// False when the bytes could not all be written (line gone, nobody reading, stopping).
bool Simulator::writeBytes(std::string_view bytes, Clock::time_point* lastByte) {
    if (!m_options.paced) {
        if (lastByte)
            *lastByte = Clock::now();
        return writeAll(bytes);
    }
    // Starts no earlier than the end of the previous byte, so an answer right behind unasked bytes
    // does not overlap them.
    Clock::time_point leaves = std::max(Clock::now(), m_lineFreeAt);
    for (char byte : bytes) {
        leaves += kByteTime;
        sleepUntil(leaves);
        if (lastByte)
            *lastByte = Clock::now();
        // Checked for each byte, so a stop need not wait for the rest of a long answer.
        if (stopping() || !writeAll(std::string_view(&byte, 1)))
            return false;
        m_lineFreeAt = leaves;
    }
    return true;
}

bool Simulator::writeAll(std::string_view bytes) {
    const Clock::time_point giveUp = Clock::now() + kWriteGiveUp;
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || Clock::now() >= giveUp)
            return false;  // EIO and the like: drop the answer rather than spin on it
        pollfd fds[] = {{m_wake[0], POLLIN, 0}, {m_master, POLLOUT, 0}};
        // Waits at most 10 ms a turn, so the time limit is checked even if no room appears.
        if (poll(fds, 2, 10) > 0 && fds[0].revents) {
            drainWake();  // requests stay flagged; the next waitUntil takes them
            if (stopping())
                return false;
        }
    }
    return true;
}

bool Simulator::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void Simulator::closeLine() {
    closeFd(m_master);
    closeFd(m_slaveKeepAlive);
    // Only the simulator's thread runs this, so its own queues need no lock. Commands received but
    // not yet served are dropped.
    m_arriving.clear();
    m_commandQueue.clear();
    {
        std::lock_guard lock(m_mutex);
        // Set after the descriptors are closed, so that hangUp returns to a line already down.
        m_hungUp = true;
    }
    m_changed.notify_all();
}

void Simulator::wake() {
    const char byte = 1;
    if (::write(m_wake[1], &byte, 1) < 0) {
        // Full pipe: the thread has a wake-up pending already.
    }
}

void Simulator::drainWake() {
    char buffer[64];
    // Reads until the non-blocking pipe is empty. Several wake-ups may merge into one, because the
    // requests are in the flags, not in the bytes.
    while (::read(m_wake[0], buffer, sizeof buffer) > 0) {
    }
}

std::string linkPort(const std::string& configHome, const std::string& portName,
                     const std::string& device) {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> counter{0};
    const fs::path dir = fs::path(configHome) / "QM7_Cal" / "ports";
    fs::create_directories(dir);
    const fs::path link = dir / portName;
    // Process id and counter keep the temporary names of parallel calls apart.
    const fs::path temp = dir / ("." + portName + ".tmp" + std::to_string(getpid()) + "." +
                                 std::to_string(counter++));
    // A leftover of the same name would make create_symlink fail; a missing one is no error.
    fs::remove(temp);
    fs::create_symlink(device, temp);
    fs::rename(temp, link);  // rename(2) replaces an old link in one step
    return link.string();
}

}  // namespace qm7sim
