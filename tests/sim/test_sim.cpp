// The QM7 simulator seen from the tool's end of the pseudo-terminal, and the qm7-sim command.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <random>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "sim/Qm7Simulator.h"
#include "tests/harness/Harness.h"
#include "tests/harness/ToolProcess.h"

namespace {

using namespace qm7sim;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Generous: an answer comes at once unless a test asks for a delay.
constexpr milliseconds kReplyWait{3000};
// Ten bit times for each byte at 38400 bits a second. The division drops the fraction, giving
// 260416 ns, so the lower bounds built on it are never stricter than the exact rate.
constexpr auto kByteTime = std::chrono::nanoseconds(10 * 1'000'000'000LL / 38400);

// The tool's end of the line: the slave device, opened and set up as the tool does.
class Line {
public:
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, and O_NONBLOCK
    // leaves the waiting to poll and its deadlines. The check below is an EXPECT because a
    // googletest ASSERT returns from its function, which a constructor does not allow.
    explicit Line(const std::string& device)
        : m_fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        EXPECT_GE(m_fd, 0) << device;
        termios tio{};
        tcgetattr(m_fd, &tio);
        // Raw mode matters in both directions. With echo on, the simulator's answers would go back
        // to it as commands, and with input translation on, the "\r" that ends an answer could be
        // read as "\n".
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
        tcflush(m_fd, TCIOFLUSH);
    }
    ~Line() { ::close(m_fd); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // A short write fails the test and is not retried. The ASSERT leaves only this function, so
    // the caller still goes on to its own read.
    void send(std::string_view bytes) {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `count` bytes came or the time is up; returns what came.
    std::string read(std::size_t count, milliseconds timeout = kReplyWait) {
        return readWhile([&](const std::string& got) { return got.size() < count; }, timeout);
    }

    // Reads until what came ends with `suffix` or the time is up.
    std::string readUntil(std::string_view suffix, milliseconds timeout = kReplyWait) {
        return readWhile([&](const std::string& got) { return !got.ends_with(suffix); }, timeout);
    }

    // The size must be that of the whole expected answer, terminator included. A shorter answer
    // makes the read last until its timeout, and the surplus of a longer one stays queued and
    // shows up in the next exchange.
    std::string exchange(const std::string& command, std::size_t replyBytes) {
        send(command + "\r");
        return read(replyBytes);
    }

    // FIONREAD counts the waiting bytes without taking them, so a later read still gets them.
    std::size_t queued() const {
        int n = 0;
        ioctl(m_fd, FIONREAD, &n);
        return static_cast<std::size_t>(n);
    }

    // True once the line shows a hang-up: POLLHUP, or a read giving end of file or EIO.
    bool waitForHangUp(milliseconds timeout = kReplyWait) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd fd{m_fd, POLLIN, 0};
            if (poll(&fd, 1, remainingMs(deadline)) <= 0)
                continue;
            // poll reports POLLHUP although only POLLIN was asked for. If there is data instead,
            // the read below takes a byte and throws it away, so the line is of no use for
            // checking answers afterwards.
            if (fd.revents & POLLHUP)
                return true;
            char byte;
            const ssize_t n = ::read(m_fd, &byte, 1);
            if (n == 0 || (n < 0 && errno == EIO))
                return true;
        }
        return false;
    }

private:
    static int remainingMs(Clock::time_point deadline) {
        // Rounding up turns 0.4 ms into 1 ms; cut down to 0, poll would return at once and the
        // loop would spin until the deadline. The clamp to 0 matters too, because a negative
        // timeout makes poll wait without end.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    }

    // Shared by read and readUntil: `more` looks at the text so far before each byte. At the
    // deadline the partial text is returned, not an error, so the caller's comparison prints what
    // did arrive.
    template <typename More>
    std::string readWhile(More more, milliseconds timeout) {
        std::string got;
        const auto deadline = Clock::now() + timeout;
        while (more(got) && Clock::now() < deadline) {
            pollfd fd{m_fd, POLLIN, 0};
            if (poll(&fd, 1, remainingMs(deadline)) <= 0 || !(fd.revents & POLLIN))
                continue;
            char byte;  // one at a time, so nothing beyond what is asked for is taken
            if (::read(m_fd, &byte, 1) == 1)
                got += byte;
        }
        return got;
    }

    // Owned by this object alone. A copy would close the same number twice, and by then it could
    // belong to another open file, hence the deleted copy operations.
    int m_fd;
};

// The 100 ms is also the lower bound that CalibrationsTakeTheirTime checks, so the two must change
// together.
Options quickUnit() {
    Options options;
    options.unit.calibrationTime = 100ms;
    return options;
}

struct Step {
    std::string command;
    std::string reply;  // without the terminator
};

// Runs the steps on a fresh unit and checks every answer.
void expectExchanges(const std::vector<Step>& steps, Simulator& sim) {
    // One line serves all the steps, and the unit's state lives in `sim`. An armed SON or a
    // written value therefore carries over from step to step, and into a second call with the same
    // simulator.
    Line line(sim.devicePath());
    for (const Step& step : steps)
        EXPECT_EQ(line.exchange(step.command, step.reply.size() + 1), step.reply + "\r")
            << "command " << step.command;
}

// The text is padded on the left to six characters, so the zeros come before the sign: -12 has
// three characters and becomes "000-12". Longer texts are not cut, and INT_MIN is there because
// its negation does not fit an int.
TEST(Qm7Model, sixDigitForm) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "000000"},        {1234, "001234"},   {123456, "123456"},   {-12, "000-12"},
        {1234567, "1234567"}, {-12345, "-12345"}, {-123456, "-123456"}, {INT_MIN, "-2147483648"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(sixDigits(value), text) << value;
}

// Only CFG and CL lose what follows them; the other lines are their own key, including the empty
// one. Faults are filed under these keys.
TEST(Qm7Model, FaultKeyIsTheCommandWithoutItsArgument) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CFG001000", "CFG"}, {"CFG", "CFG"}, {"CL050000", "CL"}, {"CZ", "CZ"}, {"SON", "SON"},
        {"D?", "D?"},         {"", ""}};
    for (const auto& [line, name] : cases)
        EXPECT_EQ(Model::commandName(line), name) << line;
}

// Whatever bytes come, the model answers and stays sane (the fuzz target goes further).
TEST(Qm7Model, AnswersAnyBytesWithoutHarm) {
    Model model;
    // The fixed seed gives the same lines in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 11, but when i is a multiple of 100 they can reach 19999, which
        // mixes empty, short and very long lines.
        std::string line(random() % (i % 100 == 0 ? 20000 : 12), '\0');
        for (char& c : line)
            c = static_cast<char>(random());
        const Answer answer = model.respond(line);
        // The body is optional because a fault can withhold the answer. No fault is set here, so
        // even an empty line must get one.
        ASSERT_TRUE(answer.body.has_value());
        EXPECT_GE(answer.delay.count(), 0);
    }
    // The random lines leave the unit in an unknown state; SON arms it whatever came before, so
    // the CL right after it must be accepted.
    EXPECT_EQ(model.respond(std::string("SON")).body, "OK");
    // The explicit length 8 keeps the NULs in: "CL" and six more bytes. A "\r" inside a command
    // can be tried only by calling the model directly, since on the line it would end the command.
    EXPECT_EQ(model.respond(std::string("CL\0\xff\r\n\0a", 8)).body, "OK");  // any six characters
}

TEST(Qm7Simulator, AnswersTheCommandTable) {
    Simulator sim(quickUnit());
    // Matching is exact: a lower-case letter, a trailing space or a trailing NUL turns a known
    // command into NG. The empty entry sends a bare "\r", which still counts as a command and gets
    // an answer.
    expectExchanges({{"?", "OK"},
                     {"U?", "QM7"},
                     {"V?", "1.05"},
                     {"F?", "10"},
                     {"D?", "010000"},
                     {"SON", "OK"},
                     {"", "NG"},
                     {"u?", "NG"},
                     {"D? ", "NG"},
                     {std::string("?\0", 2), "NG"},
                     {"\xff\x80", "NG"},
                     {"CZZ", "NG"},
                     {std::string(5000, 'A'), "NG"}},
                    sim);

    // Starts from the current state, so fields not named here keep their values. The change must
    // reach a simulator that is already running.
    UnitState unit = sim.unit();
    unit.model = "QM8";
    unit.version = "2.00";
    unit.frequency = "50";
    unit.fsValue = -12;
    sim.setUnit(unit);
    expectExchanges({{"U?", "QM8"}, {"V?", "2.00"}, {"F?", "50"}, {"D?", "000-12"}}, sim);
}

TEST(Qm7Simulator, WritesAndCalibrationsNeedSonJustBefore) {
    // The closing D? shows whether a refused write really left the value alone, which NG by itself
    // does not prove. In the cases about length, SON is sent again before each attempt; otherwise
    // the NG could come from the missing SON and not from the malformed argument.
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"CFG after SON sets what D? returns",
         {{"SON", "OK"}, {"CFG001000", "OK"}, {"D?", "001000"}}},
        {"CFG alone is refused", {{"CFG001000", "NG"}, {"D?", "010000"}}},
        {"any command in between disarms",
         {{"SON", "OK"}, {"?", "OK"}, {"CFG001000", "NG"}, {"D?", "010000"}}},
        {"a refused command disarms",
         {{"SON", "OK"}, {"XX", "NG"}, {"CFG001000", "NG"}, {"D?", "010000"}}},
        {"an accepted write disarms",
         {{"SON", "OK"}, {"CFG002000", "OK"}, {"CFG003000", "NG"}, {"D?", "002000"}}},
        {"CFG takes exactly six digits",
         {{"SON", "OK"},
          {"CFG00100", "NG"},
          {"SON", "OK"},
          {"CFG0010000", "NG"},
          {"SON", "OK"},
          {"CFG00100x", "NG"},
          {"SON", "OK"},
          {"CFG-00100", "NG"},
          {"D?", "010000"}}},
        {"SON twice stays armed", {{"SON", "OK"}, {"SON", "OK"}, {"CFG500000", "OK"}}},
        {"CZ", {{"CZ", "NG"}, {"SON", "OK"}, {"CZ", "OK"}, {"CZ", "NG"}}},
        {"CL takes exactly six characters",
         {{"CL050000", "NG"},
          {"SON", "OK"},
          {"CL05000", "NG"},
          {"SON", "OK"},
          {"CL0500000", "NG"},
          {"SON", "OK"},
          {"CL-1.5ab", "OK"}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        // A new unit for each case, so D? starts from 010000 and nothing is armed.
        Simulator sim(quickUnit());
        expectExchanges(steps, sim);
    }
}

TEST(Qm7Simulator, CalibrationsTakeTheirTime) {
    Simulator sim(quickUnit());
    Line line(sim.devicePath());
    for (const std::string command : {"CZ", "CL012345"}) {
        ASSERT_EQ(line.exchange("SON", 3), "OK\r");
        // Taken after SON is answered and before the command goes out, so the span holds the whole
        // calibration. It has a lower bound only, apart from the read's own timeout, so a busy
        // machine does not fail it.
        const auto sent = Clock::now();
        EXPECT_EQ(line.exchange(command, 3), "OK\r") << command;
        EXPECT_GE(Clock::now() - sent, 100ms) << command;
    }
}

TEST(Qm7Simulator, FaultsShapeTheAnswer) {
    struct Case {
        const char* name;
        std::string command;
        Fault fault;
        std::string expected;  // every byte of the answer
        // Zero means no timing is checked, as any elapsed time satisfies it.
        milliseconds notBefore{0};
    };
    // What a fault leaves out stays as the unit would send it: CL without SON is refused with NG,
    // then come the terminator 'x' and the extra "!", giving "NGx!". Splitting at 1 and 3 sends
    // "0", "10" and "000\r" with two pauses of 80 ms, hence the 160 ms.
    const std::vector<Case> cases = {
        {"reply with a NUL", "?", {.reply = std::string("O\0K", 3)}, std::string("O\0K\r", 4)},
        {"longer reply", "?", {.reply = "OKAY"}, "OKAY\r"},
        {"other terminator", "?", {.terminator = '\n'}, "OK\n"},
        {"NUL terminator", "D?", {.terminator = '\0'}, std::string("010000\0", 7)},
        {"extra bytes", "?", {.extra = "Y\r"}, "OK\rY\r"},
        {"delay", "U?", {.delay = 150ms}, "QM7\r", 150ms},
        {"split", "D?", {.splitAt = {1, 3}, .splitPause = 80ms}, "010000\r", 160ms},
        {"filed under CFG", "CFG001000", {.reply = "no"}, "no\r"},
        {"filed under CL", "CL050000", {.terminator = 'x', .extra = "!"}, "NGx!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator sim(quickUnit());
        sim.setFault(Model::commandName(c.command), c.fault);
        Line line(sim.devicePath());
        const auto sent = Clock::now();
        EXPECT_EQ(line.exchange(c.command, c.expected.size()), c.expected);
        EXPECT_GE(Clock::now() - sent, c.notBefore);
        // Nothing more came than the fault asked for, and the unit goes on answering.
        EXPECT_EQ(line.exchange("F?", 3), "10\r");
    }
}

TEST(Qm7Simulator, SplitAnswerPausesWhereAsked) {
    Simulator sim(quickUnit());
    // The pause has to outlast the check of queued() below. Without the split, five bytes would be
    // waiting there.
    sim.setFault("D?", {.splitAt = {2}, .splitPause = 400ms});
    Line line(sim.devicePath());
    EXPECT_EQ(line.exchange("D?", 2), "01");
    EXPECT_EQ(line.queued(), 0u);  // the rest is still held back
    EXPECT_EQ(line.read(5), "0000\r");
}

TEST(Qm7Simulator, SilentCommandIsHeardButNotAnsweredNorObeyed) {
    Simulator sim(quickUnit());
    // If the silent SON had armed the unit, the CFG after it would be accepted; its NG and the
    // unchanged D? show that it did not.
    sim.setFault("SON", {.noAnswer = true});
    Line line(sim.devicePath());
    line.send("SON\r");
    // Answers go out in order, so the first bytes to come belong to the next command.
    EXPECT_EQ(line.exchange("CFG001000", 3), "NG\r");
    EXPECT_EQ(line.exchange("D?", 7), "010000\r");
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"SON", "CFG001000", "D?"}));
}

TEST(Qm7Simulator, HangsUpOnACommandOrWhenTold) {
    {
        Simulator sim(quickUnit());
        sim.setFault("SON", {.hangUp = true});
        Line line(sim.devicePath());
        // Shows that the line works first, so the hang-up seen later is the one SON caused.
        EXPECT_EQ(line.exchange("?", 3), "OK\r");
        line.send("SON\r");
        EXPECT_TRUE(line.waitForHangUp());
        EXPECT_EQ(sim.commands(), (std::vector<std::string>{"?", "SON"}));
        sim.sendUnasked("late");  // both return at once on a dead line
        sim.hangUp();
    }
    {
        // Told to hang up while an answer is pending: no need to wait for that answer.
        Simulator sim(quickUnit());
        sim.setFault("?", {.delay = 10s});
        Line line(sim.devicePath());
        line.send("?\r");
        // Without this wait the hang-up could come before the command was taken, and no answer
        // would be pending.
        ASSERT_TRUE(sim.waitForCommands(1, kReplyWait));
        const auto told = Clock::now();
        sim.hangUp();
        EXPECT_TRUE(line.waitForHangUp());
        EXPECT_LT(Clock::now() - told, 5s);
    }
}

TEST(Qm7Simulator, StopsPromptlyWithAnAnswerPending) {
    const auto start = Clock::now();
    {
        Simulator sim(quickUnit());
        sim.setFault("?", {.delay = 10s});
        // Declared after the simulator, so it is closed first. The clock is read outside the block
        // to include the simulator's destructor, which must not sit out the 10 s delay.
        Line line(sim.devicePath());
        line.send("?\r");
        ASSERT_TRUE(sim.waitForCommands(1, kReplyWait));
    }
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Qm7Simulator, SendsUnaskedBytesAtOnceEvenWithAnAnswerPending) {
    Simulator sim(quickUnit());
    Line line(sim.devicePath());
    sim.sendUnasked(std::string("late\0\r", 6));
    EXPECT_EQ(line.read(6), std::string("late\0\r", 6));

    sim.setFault("?", {.delay = 300ms});
    line.send("?\r");
    // Once the command is recorded its answer is held back for 300 ms, so the "X" has to overtake
    // it: "X" and then "OK\r", four bytes.
    ASSERT_TRUE(sim.waitForCommands(1, kReplyWait));
    sim.sendUnasked("X");
    EXPECT_EQ(line.read(4), "XOK\r");
}

TEST(Qm7Simulator, KeepsATranscriptOfWhatArrived) {
    Simulator sim(quickUnit());
    Line line(sim.devicePath());
    // For each command, the earliest and latest moment at which it can have arrived; the
    // transcript's times must fall in between.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> windows;
    for (const auto& [command, reply] : std::vector<Step>{{"?", "OK"}, {"SON", "OK"}}) {
        const auto before = Clock::now();
        EXPECT_EQ(line.exchange(command, reply.size() + 1), reply + "\r");
        windows.emplace_back(before, Clock::now());
    }
    // Several commands in one write are taken one after the other, in order.
    const auto before = Clock::now();
    // CFG is accepted because SON was the last command before it. The final "D" has no terminator,
    // so it counts among the received bytes but not among the commands. The three answers take 3 +
    // 4 + 7 = 14 bytes.
    line.send("CFG001000\rU?\rD?\rD");
    EXPECT_EQ(line.read(14), "OK\rQM7\r001000\r");
    // The three commands went out in one write, so they share one window.
    windows.insert(windows.end(), 3, {before, Clock::now()});

    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"?", "SON", "CFG001000", "U?", "D?"}));
    EXPECT_EQ(sim.receivedBytes(), "?\rSON\rCFG001000\rU?\rD?\rD");
    const auto transcript = sim.transcript();
    ASSERT_EQ(transcript.size(), windows.size());
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        EXPECT_GE(transcript[i].at, windows[i].first) << i;
        EXPECT_LE(transcript[i].at, windows[i].second) << i;
    }
    // Only five commands were completed, so the wait for a sixth has to run out.
    EXPECT_FALSE(sim.waitForCommands(6, 20ms));

    sim.clearTranscript();
    EXPECT_TRUE(sim.transcript().empty());
    EXPECT_EQ(sim.receivedBytes(), "");
    // The "D" that came before the clearing still begins the next command.
    EXPECT_EQ(line.exchange("?", 7), "001000\r");
    EXPECT_EQ(sim.commands(), std::vector<std::string>{"D?"});
    EXPECT_EQ(sim.receivedBytes(), "?\r");
}

// The tool opens and closes the device for every connection; the unit must not mind.
TEST(Qm7Simulator, SurvivesTheDeviceBeingClosedAndReopened) {
    Simulator sim(quickUnit());
    // Counts commands over all rounds, because the transcript is never cleared here and
    // waitForCommands takes a total. Twenty "?" and a "V?" in each of the ten even rounds make the
    // 30 checked below.
    std::size_t sent = 0;
    for (int round = 0; round < 20; ++round) {
        Line line(sim.devicePath());
        line.send("?\r");
        // An answer left unread by the round before may come first.
        EXPECT_TRUE(line.readUntil("OK\r").ends_with("OK\r")) << round;
        sent += 1;
        if (round % 2 == 0) {
            line.send("V?\r");  // closed before its answer is read
            ASSERT_TRUE(sim.waitForCommands(++sent, kReplyWait));
        }
    }
    EXPECT_EQ(sim.commands().size(), 30u);
    Line line(sim.devicePath());
    EXPECT_EQ(line.readUntil("OK\r", 0ms), "");  // flushed on open
    EXPECT_EQ(line.exchange("U?", 4), "QM7\r");
}

TEST(Qm7Simulator, PacedLineKeepsToTheBitRate) {
    Options options = quickUnit();
    options.paced = true;
    Simulator sim(options);
    // With the terminator the answer is 191 bytes long, about 49.7 ms at kByteTime.
    sim.setFault("?", {.reply = std::string(190, 'A')});
    Line line(sim.devicePath());

    const auto sent = Clock::now();
    EXPECT_EQ(line.exchange("?", 191), std::string(190, 'A') + "\r");
    const auto received = Clock::now();
    EXPECT_GE(received - sent, 191 * kByteTime);
    // The end of the answer may be recorded only after its last byte can be read, so the record is
    // waited for. The time it holds must still not be later than the moment the test had
    // everything.
    EXPECT_TRUE(waitUntil([&] { return sim.lastReplyEnd() > sent; }, 1s));
    EXPECT_LE(sim.lastReplyEnd(), received);

    // A long command counts as arrived only when its bytes could have crossed the wire.
    const auto before = Clock::now();
    // The terminator makes it 100 bytes; the bound below counts 99 of them, about 25.8 ms.
    EXPECT_EQ(line.exchange(std::string(99, 'X'), 3), "NG\r");
    ASSERT_EQ(sim.transcript().size(), 2u);
    EXPECT_GE(sim.transcript()[1].at - before, 99 * kByteTime);
}

// ---- the qm7-sim command ----

// qm7-sim as a process, with a private port map; its standard error is the transcript it prints.
class Qm7SimCommand : public testing::Test {
protected:
    void SetUp() override {
        m_binary = buildDir() + "/sim/qm7-sim";
        ASSERT_TRUE(QFile::exists(m_binary)) << "build qm7-sim first";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_home.path());
        m_sim.setProcessEnvironment(env);
    }
    // Runs after a failed ASSERT as well, so no simulator is left behind, and it comes before the
    // temporary folder is removed.
    void TearDown() override { stopProcess(m_sim); }

    void start(const QStringList& args) {
        m_sim.start(m_binary, args);
        ASSERT_TRUE(m_sim.waitForStarted(5000));
    }

    // One line of the simulator's standard output, without its newline; empty at the deadline.
    std::string readLine() {
        // Also stops waiting when the process has ended, so a failed start does not cost the full
        // timeout.
        waitUntil([&] { return m_sim.canReadLine() || m_sim.state() == QProcess::NotRunning; },
                  kReplyWait);
        return m_sim.readLine().trimmed().toStdString();
    }

    // The exit code, or -1 if the simulator did not exit normally in time.
    int waitForExit() {
        if (!m_sim.waitForFinished(int(kReplyWait.count())) ||
            m_sim.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_sim.exitCode();
    }

    QString m_binary;
    QTemporaryDir m_home;
    QProcess m_sim;
};

TEST_F(Qm7SimCommand, ServesALinkedPortUntilTerminated) {
    // The terminator is given in hex and applies to "?" alone: that answer ends in "\n" while U?
    // and D? keep "\r".
    start({"--link", "COM3", "--fs", "1234", "--terminator", "?=0a", "--delay", "U?=20"});
    const std::string device = readLine();
    const std::string link = readLine();
    ASSERT_TRUE(device.starts_with("/dev/")) << device;
    EXPECT_EQ(link, m_home.path().toStdString() + "/QM7_Cal/ports/COM3");
    EXPECT_EQ(std::filesystem::read_symlink(link), device);
    {
        Line line(link);
        EXPECT_EQ(line.exchange("?", 3), "OK\n");
        EXPECT_EQ(line.exchange("U?", 4), "QM7\r");
        EXPECT_EQ(line.exchange("D?", 7), "001234\r");
    }
    m_sim.terminate();
    // An exit code of 0 means the simulator handled SIGTERM and ended normally; death by the
    // signal would give -1.
    EXPECT_EQ(waitForExit(), 0);
    // symlink_status looks at the link itself. A plain exists() follows it and would also be false
    // for a link left behind that points to a vanished device.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));

    // Every command shows on stderr, in order.
    const std::string text = m_sim.readAllStandardError().toStdString();
    // The bracket and the newline around each command keep "?" from matching inside "U?" or "D?".
    const auto first = text.find("] ?\n"), second = text.find("] U?\n"),
               third = text.find("] D?\n");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, second) << text;
    EXPECT_LT(second, third) << text;
}

TEST_F(Qm7SimCommand, RejectsBadFlags) {
    const std::vector<QStringList> cases = {{"--bogus"},          {"--link"},
                                            {"--fs", "12x"},      {"--model", "QM"},
                                            {"--delay", "?"},     {"--terminator", "?=zz"},
                                            {"--reply", "?=\\q"}, {"--split", "D?=1,2"}};
    for (const QStringList& args : cases) {
        start(args);
        // Besides giving the code, this waits for the end of the process, which has to be over
        // before the next case can start the same QProcess.
        EXPECT_EQ(waitForExit(), 2) << args[0].toStdString();
        EXPECT_EQ(m_sim.readAllStandardOutput(), "") << args[0].toStdString();  // no device opened
    }
}

}  // namespace
