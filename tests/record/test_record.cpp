// The record of each device operation, read back with a CSV parser that is not the tool's: one
// row per operation and outcome, the commands as the unit received them, the status as the window
// showed it; and what the window does when the record cannot be written.
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cstring>
#include <map>
#include <optional>

#include "record/OperationRecord.h"
#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"
#include "tests/harness/RecordReader.h"

namespace {

// A case's name as gtest allows it: its description with every run of other characters as "_".
template <class Param>
std::string caseName(const ::testing::TestParamInfo<Param>& tested) {
    QString name = QString::fromUtf8(tested.param.name);
    name.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
    return name.toStdString();
}

using namespace Want;
using qm7sim::Fault;
using Row = QMap<QString, QString>;

enum class Op { Check, SettingsRead, FsRewrite, ZeroCalibration, LoadCalibration };

const std::map<Op, QString> kOperationNames = {{Op::Check, "接続確認"},
                                               {Op::SettingsRead, "設定読出し"},
                                               {Op::FsRewrite, "設定書換え"},
                                               {Op::ZeroCalibration, "ゼロ校正"},
                                               {Op::LoadCalibration, "荷重校正"}};

const std::map<Op, QString> kKindNames = {{Op::Check, "check"},
                                          {Op::SettingsRead, "read"},
                                          {Op::FsRewrite, "fs"},
                                          {Op::ZeroCalibration, "zero"},
                                          {Op::LoadCalibration, "load"}};

// How each case ends, as its row states it for programs: failed by the unit unless named here.
QString expectedOutcome(const std::string& name) {
    static const std::map<std::string, QString> named = {
        {"check succeeds", "done"},
        {"read succeeds", "done"},
        {"read: negative FS value", "done"},
        {"rewrite succeeds", "done"},
        {"zero succeeds", "done"},
        {"load succeeds", "done"},
        {"check finds no port", "port_not_opened"},
        {"rewrite: entry not a number", "entry_refused"},
        {"rewrite: entry not a number, status typed", "entry_refused"},
        {"rewrite: entry too large", "entry_refused"},
        {"rewrite: entry too small", "entry_refused"},
        {"load: entry too long", "entry_refused"},
        {"load: entry not a number", "entry_refused"},
        {"load: below a tenth", "entry_refused"},
        {"load: above FS", "entry_refused"},
    };
    const auto it = named.find(name);
    return it == named.end() ? QStringLiteral("unit_failed") : it->second;
}

const QStringList kValueColumns = {"fs_read", "fs_entered", "fs_written", "load_entered",
                                   "load_sent"};

const QString kOk = "OK\\x0D";
const QString kIdentified = kConnectedBlank + "1.05";  // the status a connection check leaves
const QStringList kCheckReplies = {kOk, "QM7\\x0D", "1.05\\x0D"};

struct Case {
    const char* name;
    Op op;
    std::map<std::string, Fault> faults = {};
    QString entry = {};  // typed into EditFS or Edit1 before the click
    QString status = {};
    QStringList replies = {};  // the reply column of every exchange, in order
    QMap<QString, QString> values = {};
    QStringList boxes = {};  // what each box's text ends with
    bool identified = true;  // model and version of the unit shown
    bool portMissing = false;
    QString typedStatus = {};  // typed into the status line before the click
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

QString userName() {
    const passwd* p = getpwuid(geteuid());
    return p ? QString::fromLocal8Bit(p->pw_name) : QString();
}

const Case kCases[] = {
    // Connection check.
    {"check succeeds",
     Op::Check,
     {},
     {},
     kIdentified,
     kCheckReplies + QStringList{"10\\x0D", "010000\\x0D"},
     {{"fs_read", "10000"}}},
    {"check finds no port", Op::Check, {}, {}, kPortNotOpened, {}, {}, {}, false, true},
    {"check gets no OK",
     Op::Check,
     {{"?", {.noAnswer = true}}},
     {},
     kUnitError,
     {"no reply within 50 ms"},
     {},
     {kUnitNotConfirmed},
     false},
    {"check meets another model",
     Op::Check,
     {{"U?", {.reply = "QM8"}}},
     {},
     kUnitError,
     {kOk, "QM8\\x0D"},
     {},
     {kUnitNotConfirmed},
     false},
    {"check gets a short version",
     Op::Check,
     {{"V?", {.reply = "1.0"}}},
     {},
     kUnitError,
     {kOk, "QM7\\x0D", "1.0\\x0D: 4 of 5 bytes within 50 ms"},
     {},
     {kUnitNotConfirmed},
     false},
    {"check: F? fails",
     Op::Check,
     {{"F?", {.noAnswer = true}}},
     {},
     kFrequencyReadError,
     kCheckReplies + QStringList{"no reply within 50 ms"}},
    {"check: D? fails",
     Op::Check,
     {{"D?", {.noAnswer = true}}},
     {},
     kFsReadError,
     kCheckReplies + QStringList{"10\\x0D", "no reply within 50 ms"}},
    {"check: D? unconvertible",
     Op::Check,
     {{"D?", {.reply = "12a456"}}},
     {},
     kFsReadError,
     kCheckReplies + QStringList{"10\\x0D", "12a456\\x0D"},
     {},
     {"'12a456' は正しい整数値ではありません"}},
    // Settings read.
    {"read succeeds",
     Op::SettingsRead,
     {},
     {},
     kSettingsRead,
     {"10\\x0D", "010000\\x0D"},
     {{"fs_read", "10000"}}},
    {"read: F? answered short",
     Op::SettingsRead,
     {{"F?", {.reply = "1"}}},
     {},
     kFrequencyReadError,
     {"1\\x0D: 2 of 3 bytes within 50 ms"}},
    {"read: D? fails",
     Op::SettingsRead,
     {{"D?", {.noAnswer = true}}},
     {},
     kFsReadError,
     {"10\\x0D", "no reply within 50 ms"}},
    {"read: D? with NUL and odd bytes",
     Op::SettingsRead,
     {{"D?",
       {.reply = std::string("12\0003\xff"
                             "6",
                             6),
        .terminator = '\n'}}},
     {},
     kFsReadError,
     {"10\\x0D", "12\\x003\\xFF6\\x0A"},
     {},
     {"' は正しい整数値ではありません"}},
    {"read: negative FS value",
     Op::SettingsRead,
     {{"D?", {.reply = "-00012"}}},
     {},
     kSettingsRead,
     {"10\\x0D", "\\x2D00012\\x0D"},
     {{"fs_read", "\\x2D12"}}},
    // FS rewrite.
    {"rewrite succeeds",
     Op::FsRewrite,
     {},
     "1234",
     kRewritten,
     {kOk, kOk},
     {{"fs_entered", "1234"}, {"fs_written", "001234"}}},
    {"rewrite: entry not a number",
     Op::FsRewrite,
     {},
     "1,\"2\"",
     kIdentified,
     {},
     {{"fs_entered", "1,\"2\""}},
     {kEnterFsValue}},
    // What a user types into the status line is no outcome of the next operation.
    {"rewrite: entry not a number, status typed",
     Op::FsRewrite,
     {},
     "abc",
     "CAL PASSED by QA",
     {},
     {{"fs_entered", "abc"}},
     {kEnterFsValue},
     true,
     false,
     "CAL PASSED by QA"},
    {"rewrite: entry too large",
     Op::FsRewrite,
     {},
     "500001",
     kFsTooLarge,
     {},
     {{"fs_entered", "500001"}}},
    {"rewrite: entry too small",
     Op::FsRewrite,
     {},
     "-5",
     kFsTooSmall,
     {},
     {{"fs_entered", "\\x2D5"}}},
    {"rewrite: SON refused",
     Op::FsRewrite,
     {{"SON", {.reply = "NG"}}},
     "1000",
     kWriteServiceOnError,
     {"NG\\x0D"},
     {{"fs_entered", "1000"}}},
    {"rewrite: CFG refused",
     Op::FsRewrite,
     {{"CFG", {.reply = "NG"}}},
     "500000",
     kWriteError,
     {kOk, "NG\\x0D"},
     {{"fs_entered", "500000"}, {"fs_written", "500000"}}},
    // Zero calibration.
    {"zero succeeds", Op::ZeroCalibration, {}, {}, kZeroDone, {kOk, kOk}},
    {"zero: SON unanswered",
     Op::ZeroCalibration,
     {{"SON", {.noAnswer = true}}},
     {},
     kServiceOnError,
     {"no reply within 50 ms"}},
    {"zero: CZ refused",
     Op::ZeroCalibration,
     {{"CZ", {.reply = "NG"}}},
     {},
     kZeroFailedBlank + "NG",
     {kOk, "NG\\x0D"}},
    {"zero: CZ answered with control bytes",
     Op::ZeroCalibration,
     {{"CZ", {.reply = "\a,", .terminator = '"'}}},
     {},
     kZeroFailedBlank + "\a,",
     {kOk, "\\x07,\""}},
    {"zero: line lost during CZ",
     Op::ZeroCalibration,
     {{"CZ", {.hangUp = true}}},
     {},
     kZeroFailedBlank,
     {kOk, "line closed during the wait"}},
    // Load calibration (the unit's FS display value is 10000).
    {"load succeeds",
     Op::LoadCalibration,
     {},
     "5000",
     kLoadDoneBlank,
     {"010000\\x0D", kOk, kOk},
     {{"fs_read", "10000"}, {"load_entered", "5000"}, {"load_sent", "005000"}}},
    {"load: D? fails",
     Op::LoadCalibration,
     {{"D?", {.noAnswer = true}}},
     "5000",
     kFsReadError,
     {"no reply within 50 ms"}},
    {"load: D? unconvertible",
     Op::LoadCalibration,
     {{"D?", {.reply = "0x10ZZ"}}},
     "5000",
     kFsReadError,
     {"0x10ZZ\\x0D"},
     {},
     {"'0x10ZZ' は正しい整数値ではありません"}},
    {"load: entry too long",
     Op::LoadCalibration,
     {},
     "1234567",
     kLoadTooLong,
     {"010000\\x0D"},
     {{"fs_read", "10000"}, {"load_entered", "1234567"}}},
    {"load: entry not a number",
     Op::LoadCalibration,
     {},
     "=1+2",
     kLoadNotANumber,
     {"010000\\x0D"},
     {{"fs_read", "10000"}, {"load_entered", "\\x3D1+2"}}},
    {"load: below a tenth",
     Op::LoadCalibration,
     {},
     "999",
     kLoadBelowTenth,
     {"010000\\x0D"},
     {{"fs_read", "10000"}, {"load_entered", "999"}}},
    {"load: above FS",
     Op::LoadCalibration,
     {},
     "10001",
     kLoadAboveFs,
     {"010000\\x0D"},
     {{"fs_read", "10000"}, {"load_entered", "10001"}}},
    {"load: SON refused",
     Op::LoadCalibration,
     {{"SON", {.reply = "NG"}}},
     "10000",
     kServiceOnErrorBlank,
     {"010000\\x0D", "NG\\x0D"},
     {{"fs_read", "10000"}, {"load_entered", "10000"}}},
    {"load: CL refused",
     Op::LoadCalibration,
     {{"CL", {.reply = "N\\"}}},
     "1000",
     kLoadFailedBlank + "N\\",
     {"010000\\x0D", kOk, "N\\\\\\x0D"},
     {{"fs_read", "10000"}, {"load_entered", "1000"}, {"load_sent", "001000"}}},
};

class RecordFixture : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        restartSim({.unit = {.calibrationTime = 0ms}});
        form->session.setRecordPath(recordPath());
        // Rows reach the disk before their outcome shows however loaded the machine is.
        form->session.setRecordPatience(60s);
    }

    QString recordPath() const { return m_dir.filePath("record.csv"); }

    TButton* button(Op op) const {
        switch (op) {
            case Op::Check:
                return form->CheckBtn;
            case Op::SettingsRead:
                return form->Button2;
            case Op::FsRewrite:
                return form->Button1;
            case Op::ZeroCalibration:
                return form->Cal_Zero_Btn;
            case Op::LoadCalibration:
                return form->CalBtn;
        }
        return nullptr;
    }

    QTemporaryDir m_dir;
};

class Record : public RecordFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(Record, OneRowHoldsWhatTheOperationDidAndShowed) {
    const Case& c = GetParam();
    if (c.op != Op::Check) {
        ASSERT_NO_FATAL_FAILURE(connectUnit());
    }
    if (c.portMissing)
        qm7sim::linkPort(configHome->path().toStdString(), "COM3", "/nonexistent/ttyQM7");
    for (const auto& [command, fault] : c.faults)
        sim->setFault(command, fault);
    if (c.op == Op::FsRewrite)
        type(form->EditFS, c.entry);
    if (c.op == Op::LoadCalibration)
        type(form->Edit1, c.entry);
    form->ComboBox1->setCurrentIndex(port - 1);
    boxes->boxes.clear();
    if (!c.typedStatus.isNull())
        form->EditStatus->setText(c.typedStatus);
    // The file as anyone could read it at the moment each outcome appears.
    std::vector<std::vector<Row>> seenAtOutcome;
    QString written;  // the last status text the operation wrote
    const auto snapshot = [&] {
        seenAtOutcome.push_back(readRecord(recordPath()).value_or(std::vector<Row>{}));
    };
    const QMetaObject::Connection watch =
        QObject::connect(form->EditStatus, &QLineEdit::textChanged, [&](const QString& text) {
            written = text;
            if (text == c.status)
                snapshot();
        });
    boxes->onOpen = [&](const QMessageBox&) { snapshot(); };
    const QDateTime before = QDateTime::currentDateTime();
    click(button(c.op));
    QObject::disconnect(watch);
    boxes->onOpen = nullptr;

    const std::vector<std::string> received = sim->commands();
    const auto changing = std::find_if(received.begin(), received.end(), [](const std::string& s) {
        return s.starts_with("CFG") || s.starts_with("CZ") || s.starts_with("CL");
    });
    const bool announced = changing != received.end();
    const auto rows = readRecord(recordPath());
    ASSERT_TRUE(rows);
    // The check before, a row announcing a change of the unit, then this operation's.
    ASSERT_EQ(rows->size(), (c.op == Op::Check ? 1u : 2u) + (announced ? 1u : 0u));
    const Row& row = rows->back();
    for (const std::vector<Row>& seen : seenAtOutcome) {
        ASSERT_EQ(seen.size(), rows->size()) << "an outcome showed before its row was written";
        EXPECT_EQ(seen.back(), row);
    }
    if (announced) {
        // Ahead of the change: the operation so far, and the command about to go out.
        const Row& ahead = rows->at(rows->size() - 2);
        const QString n = QString::number(changing - received.begin() + 1);
        EXPECT_EQ(ahead["operation"], row["operation"]);
        EXPECT_EQ(ahead["command_" + n], row["command_" + n]);
        EXPECT_EQ(ahead["reply_" + n], "about to be sent");
        for (int i = 1; i < n.toInt(); ++i) {
            EXPECT_EQ(ahead["command_" + QString::number(i)], row["command_" + QString::number(i)]);
            EXPECT_EQ(ahead["reply_" + QString::number(i)], row["reply_" + QString::number(i)]);
        }
        EXPECT_EQ(ahead["fs_written"], "");
        EXPECT_EQ(ahead["load_sent"], "");
        EXPECT_EQ(ahead["kind"], row["kind"]);
        EXPECT_EQ(ahead["outcome"], "ahead");
        EXPECT_EQ(ahead["identified"], "");
        // What the operation had read and found typed before the change, as its own row.
        for (const char* column : {"fs_read", "fs_entered", "load_entered", "model", "version"})
            EXPECT_EQ(ahead[column], row[column]) << column;
        EXPECT_LE(ahead["time"], row["time"]);
    }

    static const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)");
    EXPECT_TRUE(iso.match(row["time"]).hasMatch()) << row["time"].toStdString();
    const QDateTime time = QDateTime::fromString(row["time"], Qt::ISODateWithMs);
    EXPECT_GE(time, before.addMSecs(-1)) << row["time"].toStdString();
    EXPECT_LE(time, QDateTime::currentDateTime());
    EXPECT_EQ(row["user"], userName());
    EXPECT_EQ(row["host"], QSysInfo::machineHostName());
    EXPECT_EQ(row["port"], "COM3");
    // A dangling link's target, as standard error names it.
    EXPECT_EQ(row["device"],
              c.portMissing ? "/nonexistent/ttyQM7" : QString::fromStdString(sim->devicePath()));
    EXPECT_EQ(row["model"], c.identified ? "QM7" : "");
    EXPECT_EQ(row["version"], c.identified ? "1.05" : "");
    EXPECT_EQ(row["operation"], kOperationNames.at(c.op));
    EXPECT_EQ(row["kind"], kKindNames.at(c.op));
    EXPECT_EQ(row["outcome"], expectedOutcome(c.name));
    // Only a check's own exchanges identify; later rows carry its model and version.
    EXPECT_EQ(row["identified"], c.op == Op::Check && c.identified ? "yes" : "");
    for (const QString& column : kValueColumns)
        EXPECT_EQ(row[column], c.values.value(column)) << column.toStdString();

    EXPECT_EQ(form->EditStatus->text(), c.status);
    // What the operation wrote, never what the line held before or what was typed into it.
    EXPECT_EQ(unshowText(row["status"]), written);
    QStringList shownBoxes;
    for (const QString& box : boxes->texts())
        shownBoxes << box;
    EXPECT_EQ(unshowText(row["boxes"]), shownBoxes.join(" / "));
    ASSERT_EQ(shownBoxes.size(), c.boxes.size());
    for (qsizetype i = 0; i < c.boxes.size(); ++i)
        EXPECT_TRUE(shownBoxes[i].endsWith(c.boxes[i])) << shownBoxes[i].toStdString();
    // The component's reason where the port or the line failed, none where the unit answered.
    const bool hungUp = c.faults.contains("CZ") && c.faults.at("CZ").hangUp;
    if (c.portMissing)
        EXPECT_EQ(row["reason"], "dangling port-map link " + configHome->path() +
                                     "/QM7_Cal/ports/COM3 -> /nonexistent/ttyQM7");
    else if (hungUp)  // the simulator's hang-up also takes its pseudo-terminal away
        EXPECT_THAT(row["reason"].toStdString(), testing::AnyOf("device removed", "hang-up"));
    else
        EXPECT_EQ(row["reason"], "");

    // The commands exactly as the unit received them, each with the reply the record noted.
    ASSERT_EQ(received.size(), std::size_t(c.replies.size()));
    for (std::size_t i = 0; i < received.size(); ++i) {
        const QString n = QString::number(i + 1);
        EXPECT_EQ(unshowBytes(row["command_" + n]), QByteArray::fromStdString(received[i]) + "\r")
            << i;
        EXPECT_EQ(row["reply_" + n], c.replies[qsizetype(i)]) << i;
    }
    for (auto i = received.size() + 1; i <= 5; ++i) {
        EXPECT_EQ(row["command_" + QString::number(i)], "");
        EXPECT_EQ(row["reply_" + QString::number(i)], "");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOutcome, Record, ::testing::ValuesIn(kCases), caseName<Case>);

// 終了 (or a line that closes) in every wait of every operation: the row names no box that did
// not show, and a value as sent only when its command went out.
struct Interruption {
    const char* name;
    Op op;
    QString entry;
    std::map<std::string, Fault> faults;  // keeps the unit busy in the wait to interrupt
    std::size_t afterCommands;            // interrupt once the unit has received this many
    QString atStatus = {};                // or once the window shows this status
    bool lineCloses = false;              // the unit hangs up instead of 終了
};

void PrintTo(const Interruption& c, std::ostream* out) {
    *out << c.name;
}

const Fault kBusy = {.delay = 4000ms};

const Interruption kInterruptions[] = {
    {"check: in the ? wait", Op::Check, {}, {{"?", kBusy}}, 1},
    {"check: in the D? wait", Op::Check, {}, {{"D?", kBusy}}, 5},
    {"read: in the F? wait", Op::SettingsRead, {}, {{"F?", kBusy}}, 1},
    {"rewrite: in the SON wait", Op::FsRewrite, "2000", {{"SON", kBusy}}, 1},
    {"rewrite: in the CFG wait", Op::FsRewrite, "2000", {{"CFG", kBusy}}, 2},
    // In the wait, so that the hang-up cannot come after the operation has gone on to CFG.
    {"rewrite: line closed in the SON wait", Op::FsRewrite, "2000", {{"SON", kBusy}}, 1, {}, true},
    {"zero: in the SON wait", Op::ZeroCalibration, {}, {{"SON", kBusy}}, 1},
    {"zero: just before CZ", Op::ZeroCalibration, {}, {}, 0, kZeroStartedBlank},
    {"zero: in the CZ wait", Op::ZeroCalibration, {}, {{"CZ", kBusy}}, 2},
    {"load: in the D? wait", Op::LoadCalibration, "5000", {{"D?", kBusy}}, 1},
    {"load: in the SON wait", Op::LoadCalibration, "5000", {{"SON", kBusy}}, 2},
    {"load: just before CL", Op::LoadCalibration, "5000", {}, 0, kLoadStartedBlank},
    {"load: line closed before CL", Op::LoadCalibration, "5000", {}, 0, kLoadStartedBlank, true},
    {"load: in the CL wait", Op::LoadCalibration, "5000", {{"CL", kBusy}}, 3},
};

class RecordInterrupted : public RecordFixture,
                          public ::testing::WithParamInterface<Interruption> {};

TEST_P(RecordInterrupted, TheRowStatesOnlyWhatHappened) {
    const Interruption& c = GetParam();
    if (c.op != Op::Check) {
        ASSERT_NO_FATAL_FAILURE(connectUnit());
    }
    for (const auto& [command, fault] : c.faults)
        sim->setFault(command, fault);
    if (c.op == Op::FsRewrite)
        type(form->EditFS, c.entry);
    if (c.op == Op::LoadCalibration)
        type(form->Edit1, c.entry);
    boxes->boxes.clear();
    const std::size_t rowsBefore = c.op == Op::Check ? 0 : 1;
    const auto interrupt = [&] {
        if (c.lineCloses)
            sim->hangUp();
        else
            click(form->QuitBtn);
    };
    std::optional<WhenProbe> probe;
    if (c.atStatus.isNull())
        probe.emplace([&] { return sim->commands().size() == c.afterCommands; }, interrupt);
    const QMetaObject::Connection watch =
        QObject::connect(form->EditStatus, &QLineEdit::textChanged, [&](const QString& text) {
            if (text == c.atStatus)
                interrupt();
        });
    click(button(c.op));
    QObject::disconnect(watch);
    if (probe) {
        ASSERT_TRUE(probe->done());
    }

    const std::vector<std::string> received = sim->commands();
    const auto went = [&](const char* prefix) {
        return std::any_of(received.begin(), received.end(),
                           [&](const std::string& s) { return s.starts_with(prefix); });
    };
    const bool changed = went("CFG") || went("CZ") || went("CL");
    const auto rows = readRecord(recordPath());
    ASSERT_TRUE(rows);
    // A change that went out was announced; one that 終了 kept back was not (a line that dies
    // unnoticed may take an announced change: its row then says "not sent" or "line closed").
    const bool announced =
        rows->size() >= 2 && rows->at(rows->size() - 2).values().contains("about to be sent");
    ASSERT_EQ(rows->size(), rowsBefore + 1 + (announced ? 1 : 0));
    EXPECT_TRUE(!changed || announced);
    if (!c.atStatus.isNull() && !c.lineCloses) {
        EXPECT_FALSE(announced);
    }
    const Row& row = rows->back();
    EXPECT_EQ(row["operation"], kOperationNames.at(c.op));
    EXPECT_EQ(row["kind"], kKindNames.at(c.op));
    // 終了 interrupts; a line lost on its own is the unit's failure.
    EXPECT_EQ(row["outcome"], c.lineCloses ? "unit_failed" : "interrupted");
    EXPECT_TRUE(boxes->boxes.empty());
    EXPECT_EQ(row["boxes"], "");
    // Whether the row says its command went out. Where the line dies unnoticed, a command the
    // line took may never reach the unit: the row then says the line closed during its wait.
    const auto recordedAsSent = [&](const char* prefix) {
        for (int i = 1; i <= 5; ++i) {
            const QString n = QString::number(i);
            if (row["command_" + n].startsWith(QLatin1String(prefix)))
                return row["reply_" + n] != "not sent";
        }
        return false;
    };
    const auto sent = [&](const char* prefix) {
        return c.lineCloses ? recordedAsSent(prefix) : went(prefix);
    };
    EXPECT_TRUE(!went("CFG") || recordedAsSent("CFG"));
    EXPECT_TRUE(!went("CL") || recordedAsSent("CL"));
    EXPECT_EQ(row["fs_written"], sent("CFG") ? "002000" : "");
    EXPECT_EQ(row["load_sent"], sent("CL") ? "005000" : "");
    // Every command the row names beyond what the unit received is "not sent", or lost with the
    // line.
    for (auto i = received.size() + 1; i <= 5; ++i) {
        const QString n = QString::number(i);
        if (row["command_" + n].isEmpty())
            continue;
        if (c.lineCloses)
            EXPECT_THAT(row["reply_" + n].toStdString(),
                        testing::AnyOf("not sent", "line closed during the wait"));
        else
            EXPECT_EQ(row["reply_" + n], "not sent") << row["command_" + n].toStdString();
    }
    EXPECT_EQ(unshowText(row["status"]), form->EditStatus->text());
}

INSTANTIATE_TEST_SUITE_P(EveryWait, RecordInterrupted, ::testing::ValuesIn(kInterruptions),
                         caseName<Interruption>);

// What a user sees of one operation.
struct Seen {
    QString status;
    std::string set;
    std::vector<std::string> commands;
    std::vector<QString> boxes;
};

// How a record can fail: the file where it should go, and what the system says.
struct RecordFailure {
    const char* name;
    int error;
    QString reason;  // the box's words for it
};

void PrintTo(const RecordFailure& f, std::ostream* out) {
    *out << f.name;
}

const RecordFailure kFailures[] = {
    {"read-only folder", EACCES, "書込みが許可されていません"},
    {"file-size limit", EFBIG, "ファイルの大きさが上限を越えます"},
    {"path is a folder", EISDIR, "フォルダです"},
    {"full disk", ENOSPC, "ディスクに空きがありません"},
};

class RecordFails : public WindowFixture, public ::testing::WithParamInterface<RecordFailure> {
protected:
    // A rejected entry with its box, a read, a calibration and a write; each step's outcome.
    std::vector<Seen> operate() {
        sim->setUnit({.calibrationTime = 0ms});
        const std::pair<TButton*, QString> steps[] = {
            {form->Button1, "abc"},
            {form->Button2, {}},
            {form->Cal_Zero_Btn, {}},
            {form->Button1, "1234"},
        };
        std::vector<Seen> seen;
        for (const auto& [button, entry] : steps) {
            if (!entry.isNull())
                type(form->EditFS, entry);
            sim->clearTranscript();
            boxes->boxes.clear();
            click(button);
            seen.push_back(
                {form->EditStatus->text(), controlSet(*form), sim->commands(), boxes->texts()});
        }
        return seen;
    }

    // A window of its own for each run: the box comes once per run.
    void newWindow() {
        form.reset();
        form = std::make_unique<TFormMain>();
        form->show();
    }

    void TearDown() override {
        if (m_mounted)
            umount2(QFile::encodeName(m_dir.filePath("state")).constData(), MNT_DETACH);
        WindowFixture::TearDown();
    }

    // Where the record goes, prepared so that writing there fails; empty when it cannot be.
    QString failingPath(int error) {
        const QString folder = m_dir.filePath("state");
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/record.csv";
        if (error == ENOSPC) {
            // A disk of its own, 16 kB, filled up.
            m_mounted =
                mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=16k") == 0;
            if (!m_mounted)
                return {};
            QFile filler(folder + "/filler");
            EXPECT_TRUE(filler.open(QIODevice::WriteOnly));
            while (filler.write(QByteArray(512, 'x')) > 0 && filler.flush()) {
            }
        } else if (error == EACCES) {
            chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
            chmod(QFile::encodeName(folder).constData(), 0555);
        } else if (error == EISDIR) {
            EXPECT_TRUE(QDir().mkpath(path));
        } else {
            // Full: the limit lets the file grow no further than this.
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(recordHeader());
        }
        return path;
    }

    QTemporaryDir m_dir;
    bool m_mounted = false;
};

TEST_P(RecordFails, OperationsEndAsBeforeOneBoxSaysWhyStandardErrorTellsEveryRow) {
    const RecordFailure& failure = GetParam();
    form->session.setRecordPath(m_dir.filePath("working.csv"));
    ASSERT_NO_FATAL_FAILURE(connectUnit());
    const std::vector<Seen> expected = operate();

    newWindow();
    form->session.setRecordPath(m_dir.filePath("working.csv"));
    ASSERT_NO_FATAL_FAILURE(connectUnit());
    const QString path = failingPath(failure.error);
    if (path.isEmpty())
        GTEST_SKIP() << "no tmpfs can be mounted here (root only)";
    form->session.setRecordPath(path);
    std::vector<Seen> seen;
    QString caught;
    {
        StandardErrorCapture standardError;
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (failure.error == EFBIG) {
            rlimit full = saved;
            full.rlim_cur = rlim_t(QFileInfo(path).size());
            setrlimit(RLIMIT_FSIZE, &full);
        }
        {
            const std::optional<AsOrdinaryUser> user =
                failure.error == EACCES ? std::make_optional<AsOrdinaryUser>() : std::nullopt;
            seen = operate();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        caught = standardError.take();
    }

    const QString box = "記録ファイルに書込めません ...\n" + path + "\n" + failure.reason + " (" +
                        QString::fromLocal8Bit(strerror(failure.error)) + ")";
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].status, expected[i].status);
        EXPECT_EQ(seen[i].set, expected[i].set);
        EXPECT_EQ(seen[i].commands, expected[i].commands);
        // The box comes once, after the first operation's own.
        std::vector<QString> boxesWanted = expected[i].boxes;
        if (i == 0)
            boxesWanted.push_back(box);
        EXPECT_EQ(seen[i].boxes, boxesWanted);
    }
    const QString line = "QM7_Cal: record " + path +
                         ": cannot write: " + QString::fromLocal8Bit(strerror(failure.error)) +
                         "; row not recorded: ";
    // Each operation's row, and the row ahead of each change of the unit (CZ and CFG here).
    const qsizetype lost = qsizetype(seen.size()) + 2;
    EXPECT_EQ(caught.count(line), lost) << caught.toStdString();
    for (const QString operation : {"設定書換え", "設定読出し", "ゼロ校正"})
        EXPECT_TRUE(caught.contains("," + operation + ",")) << operation.toStdString();

    // The next row that can be written tells how many were not.
    const QString after = m_dir.filePath("after.csv");
    form->session.setRecordPath(after);
    click(form->Button2);
    const auto rows = readRecord(after);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front()["reason"], QString::number(lost) +
                                           " row(s) before this one not recorded: " +
                                           QString::fromLocal8Bit(strerror(failure.error)));
}

INSTANTIATE_TEST_SUITE_P(EveryCause, RecordFails, ::testing::ValuesIn(kFailures),
                         caseName<RecordFailure>);

// An unconvertible "D?" shows its own box before its operation ends; when its row is the run's
// first that cannot be written, the box that says so still follows, last, as after any other
// operation.
TEST_F(WindowFixture, TheUnconvertibleReadStillShowsTheBoxOfARowNotWritten) {
    QTemporaryDir dir;
    form->session.setRecordPath(dir.filePath("working.csv"));
    ASSERT_NO_FATAL_FAILURE(connectUnit());
    const QString path = dir.filePath("record.csv");
    ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file should be
    form->session.setRecordPath(path);
    sim->setFault("D?", {.reply = "12a456"});
    boxes->boxes.clear();
    {
        StandardErrorCapture standardError;
        click(form->Button2);
    }
    EXPECT_EQ(form->EditStatus->text(), kFsReadError);
    const std::vector<QString> wanted = {"'12a456' は正しい整数値ではありません",
                                         "記録ファイルに書込めません ...\n" + path +
                                             "\nフォルダです (" +
                                             QString::fromLocal8Bit(strerror(EISDIR)) + ")"};
    EXPECT_EQ(boxes->texts(), wanted);
}

}  // namespace
