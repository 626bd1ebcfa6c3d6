// Every device operation against every fault the simulated unit can put on each of its
// exchanges: what the user is shown, what the link is left in and what the unit received.
// The cells are generated from one table per operation and one per fault.
#include <QSerialPort>
#include <cctype>

#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"

namespace {

using namespace Want;

using Commands = std::vector<std::string>;
using qm7sim::Fault;
using std::chrono::milliseconds;

enum class Link { None, Open, Lost };

void PrintTo(Link link, std::ostream* out) {
    *out << (link == Link::None ? "none" : link == Link::Open ? "open" : "lost");
}

// What the user sees when an operation has ended.
struct Outcome {
    QString status;
    std::vector<QString> boxes;
    std::string set;
    Link link;
    QString sps{};  // EditSPS, where the cell is about it
};

enum class Kind { Check, Query };  // a reply that must be "OK", or one of fixed length

// What an odd reply of the right length makes of a query.
enum class Odd { Fails, ShownAsVersion, ShownAsFrequency, Unconvertible };

struct Exchange {
    std::string command;  // as the unit receives it
    Kind kind;
    std::string body;  // the unit's proper reply
    milliseconds timeout;
    Outcome failed;           // what the operation shows when this exchange fails
    bool showsReply = false;  // a failed check's reply text follows the status
    Odd odd = Odd::Fails;
    std::string wrong{};  // a wrong reply of the right length, for queries
};

struct Operation {
    const char* name;
    ::Outcome (*run)(UnitSession& session, int port);  // the operation, as its button runs it
    bool afterCheck;  // runs over the link a connection check opened
    std::vector<Exchange> exchanges;
    Outcome done;
};

const Outcome kNotConfirmed{
    "QM7 ユニット 接続エラー", {"QM7 ユニットが確認できません"}, "idle", Link::None};
const Outcome kFsFailed{kFsReadError, {}, "idle", Link::Open};
const Outcome kFrequencyFailed{kFrequencyReadError, {}, "idle", Link::Open, "---"};

Exchange check(std::string command, milliseconds timeout, Outcome failed, bool showsReply) {
    return {std::move(command), Kind::Check, "OK", timeout, std::move(failed), showsReply};
}

Exchange query(std::string command, std::string body, Outcome failed, Odd odd, std::string wrong) {
    return {std::move(command), Kind::Query, std::move(body), 50ms, std::move(failed), false, odd,
            std::move(wrong)};
}

const Exchange kFrequency = query("F?", "10", kFrequencyFailed, Odd::ShownAsFrequency, "Z9");
const Exchange kFsValue = query("D?", "010000", kFsFailed, Odd::Unconvertible, "12a456");

const std::vector<Operation>& operations() {
    static const std::vector<Operation> ops = {
        {"Check",
         [](UnitSession& s, int port) { return s.connectionCheck(port); },
         false,
         {check("?", 50ms, kNotConfirmed, false),
          query("U?", "QM7", kNotConfirmed, Odd::Fails, "QM8"),
          query("V?", "1.05", kNotConfirmed, Odd::ShownAsVersion, "9.9z"), kFrequency, kFsValue},
         {kConnectedBlank + "1.05", {}, "connected", Link::Open}},
        {"Read",
         [](UnitSession& s, int) { return s.settingsRead(); },
         true,
         {kFrequency, kFsValue},
         {"設定読出し完了 ...", {}, "connected", Link::Open}},
        {"Rewrite",
         [](UnitSession& s, int) { return s.fsRewrite(QStringLiteral("1234")); },
         true,
         {check("SON", 50ms, {"書込みコマンドエラー(1) ...", {}, "idle", Link::Open}, false),
          check("CFG001234", 2000ms, {"書込みコマンドエラー(2) ...", {}, "idle", Link::Open},
                false)},
         {"設定書き換え完了 ...", {}, "connected", Link::Open}},
        {"Zero",
         [](UnitSession& s, int) { return s.zeroCalibration(); },
         true,
         {check("SON", 50ms, {"コマンドエラー(1) ...", {}, "idle", Link::Open}, false),
          check("CZ", 6000ms, {"ゼロ校正エラー ... ", {}, "idle", Link::Open}, true)},
         {"ゼロ校正完了 ...", {}, "connected", Link::Open}},
        {"Load",
         [](UnitSession& s, int) { return s.loadCalibration(QStringLiteral("5000")); },
         true,
         {kFsValue, check("SON", 50ms, {"コマンドエラー(1) ... ", {}, "idle", Link::Open}, false),
          check("CL005000", 6000ms, {"荷重校正エラー ... ", {}, "idle", Link::Open}, true)},
         {"荷重校正完了 ... ", {}, "connected", Link::Open}},
    };
    return ops;
}

// Faults on one exchange, then two that concern the whole operation.
enum class FaultKind {
    NoAnswer,
    Late,
    Wrong,
    Short,
    Long,
    Nul,
    OtherTerminator,
    Unasked,
    Split,
    HangUp,
    PortHeld,
    Removed,
};
constexpr FaultKind kExchangeFaults[] = {
    FaultKind::NoAnswer, FaultKind::Late,  FaultKind::Wrong,           FaultKind::Short,
    FaultKind::Long,     FaultKind::Nul,   FaultKind::OtherTerminator, FaultKind::Unasked,
    FaultKind::Split,    FaultKind::HangUp};
const char* const kFaultNames[] = {"NoAnswer", "Late",   "Wrong",           "Short",
                                   "Long",     "Nul",    "OtherTerminator", "Unasked",
                                   "Split",    "HangUp", "PortHeld",        "Removed"};

// What a fault does to the exchange it is put on.
enum class Effect { Fails, Passes, Odd };

Effect effectOf(FaultKind fault) {
    switch (fault) {
        case FaultKind::Long:
        case FaultKind::OtherTerminator:
        case FaultKind::Unasked:
        case FaultKind::Split:
            return Effect::Passes;
        case FaultKind::Wrong:
        case FaultKind::Nul:
            return Effect::Odd;
        default:
            return Effect::Fails;
    }
}

// The reply with a NUL in place of its second character.
std::string withNul(const Exchange& e) {
    std::string body = e.kind == Kind::Check ? std::string("OK") : e.body;
    body[1] = '\0';
    return body;
}

std::string oddBody(const Exchange& e, FaultKind fault) {
    if (fault == FaultKind::Nul)
        return withNul(e);
    return e.kind == Kind::Check ? "NG" : e.wrong;
}

// Reply bytes as the window shows them: up to a NUL.
QString shown(const std::string& body) {
    return QString::fromLatin1(body.c_str());
}

// The exception display's text for a "D?" reply that is no number; controls made visible.
QString conversionError(const std::string& body) {
    QString quoted;
    for (const char c : body)
        quoted += c == '\0' ? QStringLiteral("\\x00") : QString(QLatin1Char(c));
    return QStringLiteral("'%1' は正しい整数値ではありません").arg(quoted);
}

struct Cell {
    std::size_t op;
    FaultKind fault;
    std::optional<std::size_t> at;  // the exchange, for faults on one
};

std::vector<Cell> allCells() {
    std::vector<Cell> cells;
    for (std::size_t op = 0; op < operations().size(); ++op) {
        for (std::size_t at = 0; at < operations()[op].exchanges.size(); ++at) {
            for (FaultKind fault : kExchangeFaults)
                cells.push_back({op, fault, at});
        }
        cells.push_back({op, FaultKind::PortHeld, std::nullopt});
        cells.push_back({op, FaultKind::Removed, std::nullopt});
    }
    return cells;
}

std::string cellName(const testing::TestParamInfo<Cell>& info) {
    const Operation& op = operations()[info.param.op];
    std::string name = op.name;
    if (info.param.at) {
        name += '_';
        for (const char c : op.exchanges[*info.param.at].command)
            name += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : "Q";
    }
    return name + '_' + kFaultNames[int(info.param.fault)];
}

struct Expected {
    Outcome outcome;
    Commands sent;
};

// The outcome the cell must end in, derived from the tables above.
Expected expectedFor(const Cell& cell) {
    const Operation& op = operations()[cell.op];
    Commands all;
    for (const Exchange& e : op.exchanges)
        all.push_back(e.command);
    if (!cell.at) {
        if (!op.afterCheck)  // the port cannot be opened at all
            return {{"COMポートが開けません ...", {}, "idle", Link::None}, {}};
        if (cell.fault == FaultKind::PortHeld)  // the other program is refused; we go on
            return {op.done, all};
        Outcome first = op.exchanges.front().failed;
        first.link = Link::Lost;
        return {first, {}};
    }
    const Exchange& e = op.exchanges[*cell.at];
    const Commands upToHere(all.begin(), all.begin() + std::ptrdiff_t(*cell.at) + 1);
    Outcome failed = e.failed;
    if (cell.fault == FaultKind::HangUp && failed.link == Link::Open)
        failed.link = Link::Lost;
    switch (effectOf(cell.fault)) {
        case Effect::Passes:
            return {op.done, all};
        case Effect::Fails:
            return {failed, upToHere};
        case Effect::Odd:
            break;
    }
    const std::string body = oddBody(e, cell.fault);
    Outcome outcome = op.done;
    switch (e.kind == Kind::Check ? Odd::Fails : e.odd) {
        case Odd::Fails:
            if (e.showsReply)
                failed.status += shown(body);
            return {failed, upToHere};
        case Odd::Unconvertible:
            failed.boxes = {conversionError(body)};
            return {failed, upToHere};
        case Odd::ShownAsVersion:
            outcome.status = kConnectedBlank + shown(body);
            return {outcome, all};
        case Odd::ShownAsFrequency:
            outcome.sps = shown(body);
            return {outcome, all};
    }
    return {};
}

class FaultMatrix : public SessionFixture, public testing::WithParamInterface<Cell> {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        qm7sim::UnitState unit = sim->unit();
        unit.calibrationTime = 0ms;  // a late answer is then late by the fault alone
        sim->setUnit(unit);
    }

    Link link() const {
        if (!session->CommDriver)
            return Link::None;
        return session->CommDriver->Connected() ? Link::Open : Link::Lost;
    }

    // Puts the cell's fault in place; what must happen right before the click goes in `before`.
    void inject(const Operation& op, const Cell& cell, std::function<void()>& before) {
        if (!cell.at) {
            if (cell.fault == FaultKind::Removed) {
                sim->hangUp();
            } else if (!op.afterCheck) {
                m_holder = std::make_unique<QSerialPort>(QString::fromStdString(sim->devicePath()));
                ASSERT_TRUE(m_holder->open(QIODevice::ReadWrite));
            } else {
                before = [this] {
                    QSerialPort other(QString::fromStdString(sim->devicePath()));
                    EXPECT_FALSE(other.open(QIODevice::ReadWrite));
                };
            }
            return;
        }
        const Exchange& e = op.exchanges[*cell.at];
        const std::string name = qm7sim::Model::commandName(e.command);
        Fault fault;
        switch (cell.fault) {
            case FaultKind::NoAnswer:
                fault.noAnswer = true;
                break;
            case FaultKind::Late:  // well past the time-out, so a slow turn cannot still catch it
                fault.delay = e.timeout + 150ms;
                break;
            case FaultKind::Wrong:
            case FaultKind::Nul:
                fault.reply = oddBody(e, cell.fault);
                break;
            case FaultKind::Short:
                fault.reply = e.body.substr(0, e.body.size() - 1);
                break;
            case FaultKind::Long:  // the first extra byte stands where the terminator belongs
                fault.reply = e.body + "XY";
                break;
            case FaultKind::OtherTerminator:
                fault.terminator = '\n';
                break;
            case FaultKind::Unasked:
                // Bytes that look like a proper reply, on the line before the command goes out.
                if (*cell.at == 0) {
                    before = [this, body = e.body] { sim->sendUnasked(body + "\r"); };
                    return;
                }
                sim->setFault(qm7sim::Model::commandName(op.exchanges[*cell.at - 1].command),
                              {.extra = e.body + "\r"});
                return;
            case FaultKind::Split:
                fault.splitAt = {1, 2};
                fault.splitPause = 5ms;
                break;
            case FaultKind::HangUp:
                fault.hangUp = true;
                break;
            default:
                return;
        }
        sim->setFault(name, fault);
    }

    void expectOutcome(const Expected& want) {
        EXPECT_EQ(view.status, want.outcome.status);
        EXPECT_EQ(view.boxes, want.outcome.boxes);
        EXPECT_EQ(view.set, want.outcome.set);
        EXPECT_EQ(link(), want.outcome.link);
        if (!want.outcome.sps.isEmpty()) {
            EXPECT_EQ(view.frequency, want.outcome.sps);
        }
        EXPECT_EQ(sim->commands(), want.sent);
    }

    std::unique_ptr<QSerialPort> m_holder;  // another program on the port
};

TEST_P(FaultMatrix, EndsAsTheTablesSay) {
    const Cell& cell = GetParam();
    const Operation& op = operations()[cell.op];
    if (op.afterCheck) {
        connectUnit();
    }
    std::function<void()> before = [] {};
    inject(op, cell, before);
    before();
    sim->clearTranscript();
    view.boxes.clear();
    op.run(*session, port);
    expectOutcome(expectedFor(cell));
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, testing::ValuesIn(allCells()), cellName);

}  // namespace
