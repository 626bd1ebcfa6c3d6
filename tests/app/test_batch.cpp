// Batch mode (--port COMn --run STEPS) with the real binary: the same bytes and rows as the same
// operation clicked in the window, the exit code and output of each outcome, signals in a wait,
// ports held elsewhere, runs side by side, a device named by its path, and the command lines it
// refuses.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <thread>

#include "record/Csv.h"
#include "session/Texts.h"
#include "sim/Qm7Simulator.h"
#include "tests/harness/EndToEnd.h"
#include "tests/harness/RecordReader.h"

namespace {

using namespace Texts;
using qm7sim::Fault;
using Row = QMap<QString, QString>;

enum class Op { Check, Read, Fs, Zero, Load };

// One outcome of one operation: the step, the faults the unit shows from the operation's first
// command on (the connection check before it is served cleanly), and what the run must end in.
struct Case {
    const char* name;
    Op op;
    QString step;  // as --run takes it
    std::map<std::string, Fault> faults = {};
    QString entry = {};  // what the window's box gets typed
    int exitCode = 0;
    QString status = {};  // the status the step prints; null: the check's, left as it was
    bool portMissing = false;
};

const QString kIdentified = kConnectedBlank + "1.05";

const Case kCases[] = {
    {"check succeeds", Op::Check, "check", {}, {}, 0, kIdentified},
    {"check finds no port", Op::Check, "check", {}, {}, 3, kPortNotOpened, true},
    {"check gets no OK", Op::Check, "check", {{"?", {.noAnswer = true}}}, {}, 1, kUnitError},
    {"check meets another model",
     Op::Check,
     "check",
     {{"U?", {.reply = "QM8"}}},
     {},
     1,
     kUnitError},
    {"check gets a short version",
     Op::Check,
     "check",
     {{"V?", {.reply = "1.0"}}},
     {},
     1,
     kUnitError},
    {"check F fails", Op::Check, "check", {{"F?", {.noAnswer = true}}}, {}, 1, kFrequencyReadError},
    {"check D fails", Op::Check, "check", {{"D?", {.noAnswer = true}}}, {}, 1, kFsReadError},
    {"check D unconvertible",
     Op::Check,
     "check",
     {{"D?", {.reply = "12a456"}}},
     {},
     1,
     kFsReadError},
    {"read succeeds", Op::Read, "read", {}, {}, 0, kSettingsRead},
    {"read F answered short",
     Op::Read,
     "read",
     {{"F?", {.reply = "1"}}},
     {},
     1,
     kFrequencyReadError},
    {"read D fails", Op::Read, "read", {{"D?", {.noAnswer = true}}}, {}, 1, kFsReadError},
    {"read negative FS value",
     Op::Read,
     "read",
     {{"D?", {.reply = "-00012"}}},
     {},
     0,
     kSettingsRead},
    {"rewrite succeeds", Op::Fs, "fs=1234", {}, "1234", 0, kRewritten},
    {"rewrite entry not a number", Op::Fs, "fs=abc", {}, "abc", 4, {}},
    {"rewrite entry too large", Op::Fs, "fs=500001", {}, "500001", 4, kFsTooLarge},
    {"rewrite entry too small", Op::Fs, "fs=999", {}, "999", 4, kFsTooSmall},
    {"rewrite SON refused",
     Op::Fs,
     "fs=1000",
     {{"SON", {.reply = "NG"}}},
     "1000",
     1,
     kWriteServiceOnError},
    {"rewrite CFG refused",
     Op::Fs,
     "fs=500000",
     {{"CFG", {.reply = "NG"}}},
     "500000",
     1,
     kWriteError},
    {"zero succeeds", Op::Zero, "zero", {}, {}, 0, kZeroDone},
    {"zero SON unanswered",
     Op::Zero,
     "zero",
     {{"SON", {.noAnswer = true}}},
     {},
     1,
     kServiceOnError},
    {"zero CZ refused",
     Op::Zero,
     "zero",
     {{"CZ", {.reply = "NG"}}},
     {},
     1,
     kZeroFailedBlank + "NG"},
    {"zero line lost during CZ",
     Op::Zero,
     "zero",
     {{"CZ", {.hangUp = true}}},
     {},
     1,
     kZeroFailedBlank},
    {"load succeeds", Op::Load, "load=5000", {}, "5000", 0, kLoadDoneBlank},
    {"load D fails", Op::Load, "load=5000", {{"D?", {.noAnswer = true}}}, "5000", 1, kFsReadError},
    {"load D unconvertible",
     Op::Load,
     "load=5000",
     {{"D?", {.reply = "0x10ZZ"}}},
     "5000",
     1,
     kFsReadError},
    {"load entry too long", Op::Load, "load=1234567", {}, "1234567", 4, kLoadTooLong},
    {"load entry not a number", Op::Load, "load==1+2", {}, "=1+2", 4, kLoadNotANumber},
    {"load below a tenth", Op::Load, "load=999", {}, "999", 4, kLoadBelowTenth},
    {"load above FS", Op::Load, "load=10001", {}, "10001", 4, kLoadAboveFs},
    {"load SON refused",
     Op::Load,
     "load=10000",
     {{"SON", {.reply = "NG"}}},
     "10000",
     1,
     kServiceOnErrorBlank},
    {"load CL refused",
     Op::Load,
     "load=1000",
     {{"CL", {.reply = "NG"}}},
     "1000",
     1,
     kLoadFailedBlank + "NG"},
};

// A zero calibration that lasts until the test answers "OK" itself (sendUnasked): runs that must
// overlap then do whatever the machine's load, up to the "CZ" wait's own time-out.
const std::map<std::string, Fault> kHeldZero = {{"CZ", {.noAnswer = true}}};

// The connection check's five commands, served before a case's faults start.
constexpr int kCheckCommands = 5;

// A simulated unit linked as COMn whose faults start with the command after the first `clean`.
class Unit {
public:
    Unit(const QString& configHome, const QString& port, const std::map<std::string, Fault>& faults,
         int clean, std::chrono::milliseconds calibration = 0ms) {
        qm7sim::Options options;
        options.unit.calibrationTime = calibration;
        // Called before the command is served: the faults take the command after the clean ones.
        options.onReceived = [this, faults, clean](const qm7sim::Received&) {
            if (++m_received == clean + 1 && clean > 0) {
                for (const auto& [command, fault] : faults)
                    m_sim->setFault(command, fault);
            }
        };
        m_sim = std::make_unique<qm7sim::Simulator>(options);
        if (clean == 0) {
            for (const auto& [command, fault] : faults)
                m_sim->setFault(command, fault);
        }
        qm7sim::linkPort(configHome.toStdString(), port.toStdString(), m_sim->devicePath());
    }
    qm7sim::Simulator& operator*() { return *m_sim; }
    qm7sim::Simulator* operator->() { return m_sim.get(); }

private:
    std::atomic<int> m_received{0};
    std::unique_ptr<qm7sim::Simulator> m_sim;
};

struct BatchResult {
    int exitCode = -1;
    QString out, err;
    std::vector<Row> rows;
};

class Batch : public EndToEnd {
protected:
    QString configHome() const { return QFileInfo(m_tool.configPath("x")).path(); }

    // Runs QM7_Cal with args (a record of its own) to its end.
    BatchResult runBatch(const QStringList& args, const QString& record) {
        QProcess p;
        p.setProcessEnvironment(m_tool.env());
        p.start(buildDir() + "/QM7_Cal", args + QStringList{"--record", record});
        BatchResult r;
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit)
            return r;
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.rows = readRecord(record).value_or(std::vector<Row>{});
        return r;
    }

    QTemporaryDir m_dir;
};

// A row as two runs may share it: time, the chain's columns and the device's pty path aside.
Row comparable(Row row, const QString& device) {
    EXPECT_TRUE(row["device"] == device || row["device"] == "/nonexistent/ttyQM7")
        << row["device"].toStdString();
    for (const char* column : {"time", "row", "hash", "device"})
        row.remove(column);
    return row;
}

std::vector<Row> comparable(const std::vector<Row>& rows, const QString& device) {
    std::vector<Row> out;
    for (const Row& row : rows)
        out.push_back(comparable(row, device));
    return out;
}

// Two runs' rows, column by column, readably.
void expectSameRows(const std::vector<Row>& got, const std::vector<Row>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        for (const QString& column : want[i].keys())
            EXPECT_EQ(got[i].value(column).toStdString(), want[i].value(column).toStdString())
                << "row " << i + 1 << ", " << column.toStdString();
    }
}

// The JSON line of a step, parsed strictly: one object, nothing else on the line.
std::optional<QJsonObject> parsedLine(const QString& line) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

const QRect& buttonOf(Op op) {
    switch (op) {
        case Op::Check:
            return kCheckBtn;
        case Op::Read:
            return kButton2;
        case Op::Fs:
            return kButton1;
        case Op::Zero:
            return kCalZeroBtn;
        case Op::Load:
            return kCalBtn;
    }
    return kCheckBtn;
}

// Every outcome of every operation, from the command line and clicked in the real window: the
// unit receives the same bytes, the same status results and the same rows are written. The
// window runs once for the whole table; a case that leaves it connected is reset by a settings
// read on a line that is gone.
TEST_F(Batch, EveryOutcomeIsTheWindowsByteForByteAndRowForRow) {
    const QStringList labels = {"--unit", "SN-0042", "--reference", "R-7, cert. 2026-117"};
    QProcess* tool = start(buildDir() + "/QM7_Cal", labels);
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    const auto windowRows = [&] {
        return readRecord(m_tool.recordPath()).value_or(std::vector<Row>{});
    };
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int clean = c.op == Op::Check ? 0 : kCheckCommands;
        const auto missing = [&] {
            if (c.portMissing)
                qm7sim::linkPort(configHome().toStdString(), "COM3", "/nonexistent/ttyQM7");
        };

        // From the command line.
        BatchResult json;
        std::string jsonBytes;
        QString jsonDevice;
        {
            Unit unit(configHome(), "COM3", c.faults, clean);
            missing();
            json = runBatch(QStringList{"--port", "COM3", "--run", c.step, "--json"} + labels,
                            m_dir.filePath(QStringLiteral("json-%1.csv").arg(n++)));
            jsonBytes = unit->receivedBytes();
            jsonDevice = QString::fromStdString(unit->devicePath());
        }
        EXPECT_EQ(json.exitCode, c.exitCode) << json.err.toStdString();
        const QString stepStatus = c.status.isNull() ? kIdentified : c.status;
        const qsizetype steps = c.op == Op::Check ? 1 : 2;

        // JSON: the same, each line an object whose exchanges are its row's.
        const QStringList objects = json.out.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(objects.size(), steps) << json.out.toStdString();
        const auto first = parsedLine(objects.first());
        ASSERT_TRUE(first) << objects.first().toStdString();
        EXPECT_EQ(first->value("step").toString(), "check");
        const auto last = parsedLine(objects.last());
        ASSERT_TRUE(last) << objects.last().toStdString();
        EXPECT_EQ(last->value("step").toString(), c.step);
        EXPECT_EQ(last->value("status").toString(), stepStatus);
        EXPECT_EQ(last->value("ok").toBool(), c.exitCode == 0);
        EXPECT_EQ(last->value("unit").toString(), "SN-0042");
        ASSERT_FALSE(json.rows.empty());
        const Row& row = json.rows.back();
        const QJsonArray exchanges = last->value("exchanges").toArray();
        for (int i = 0; i < 5; ++i) {
            const QString k = QString::number(i + 1);
            EXPECT_EQ(i < exchanges.size() ? exchanges[i].toObject()["command"].toString() : "",
                      row["command_" + k]);
            EXPECT_EQ(i < exchanges.size() ? exchanges[i].toObject()["reply"].toString() : "",
                      row["reply_" + k]);
        }
        // The row's reason (the port, the line); else what became of the exchange that failed,
        // which standard error says too.
        const QString reason = last->value("reason").toString();
        if (!row["reason"].isEmpty()) {
            EXPECT_EQ(reason, unshowText(row["reason"]));
        } else if (!reason.isEmpty()) {
            EXPECT_TRUE(json.err.contains("QM7_Cal: " + reason + "\n")) << json.err.toStdString();
        }
        EXPECT_EQ(last->value("recorded").toBool(), true);
        EXPECT_EQ(QString::number(last->value("row").toInteger()), row["row"]);
        EXPECT_EQ(last->value("hash").toString(), row["hash"]);
        EXPECT_EQ(last->value("fs_entered").toString(), unshowText(row["fs_entered"]));
        EXPECT_EQ(last->value("load_sent").toString(), unshowText(row["load_sent"]));
        // A box is one line on stderr, and the row names it as shown.
        for (const QString& box : row["boxes"].split(" / ", Qt::SkipEmptyParts))
            EXPECT_TRUE(json.err.contains("QM7_Cal: " + unshowText(box) + "\n"))
                << json.err.toStdString();

        // The window, clicked.
        Unit unit(configHome(), "COM3", c.faults, clean);
        missing();
        const std::size_t before = windowRows().size();
        if (c.op != Op::Check) {
            ASSERT_TRUE(clickUntil(w, kCheckBtn, [&] { return windowRows().size() > before; }));
            if (c.op == Op::Fs)
                typeInto(w, kEditFS, c.entry);
            if (c.op == Op::Load)
                typeInto(w, kEdit1, c.entry);
        }
        click(w, buttonOf(c.op));
        const std::size_t after = before + json.rows.size();
        ASSERT_TRUE(waitUntil([&] { return windowRows().size() >= after; }, 10s));
        // Its boxes answered as a technician would.
        for (qsizetype b = 0; b < row["boxes"].split(" / ", Qt::SkipEmptyParts).size(); ++b) {
            const QString box = window(tool, kBoxTitle);
            ASSERT_FALSE(box.isEmpty());
            xdo({"windowfocus", "--sync", box});
            xdo({"key", "Return"});
            ASSERT_TRUE(waitUntil([&] { return !viewable(box); }, 5s));
        }
        const std::vector<Row> rows = windowRows();
        ASSERT_EQ(rows.size(), after);
        EXPECT_EQ(unit->receivedBytes(), jsonBytes);
        if (HasFailure())
            return;
        expectSameRows(comparable({rows.begin() + qsizetype(before), rows.end()},
                                  QString::fromStdString(unit->devicePath())),
                       comparable(json.rows, jsonDevice));
        // Back to the idle window for the next case.
        if (c.exitCode == 0 || c.exitCode == 4) {
            unit->hangUp();
            click(w, kButton2);
            ASSERT_TRUE(waitUntil([&] { return windowRows().size() == after + 1; }, 10s));
        }
    }
    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));
}

// The plain output: one line per step, the step and the status the window shows, up to the first
// that fails, and the exit code of its outcome.
TEST_F(Batch, PlainOutputIsOneLinePerStepUpToTheFirstFailure) {
    const struct {
        const char* name;
        QString steps;
        std::map<std::string, Fault> faults;
        int clean;
        int exitCode;
        QStringList lines;
    } kRuns[] = {
        {"every step",
         "check,read,fs=2000,zero,load=1500",
         {},
         0,
         0,
         {"check: " + kIdentified, "read: " + kSettingsRead, "fs=2000: " + kRewritten,
          "zero: " + kZeroDone, "load=1500: " + kLoadDoneBlank}},
        {"no check given", "zero", {}, 0, 0, {"check: " + kIdentified, "zero: " + kZeroDone}},
        {"a check given later runs again",
         "read,check",
         {},
         0,
         0,
         {"check: " + kIdentified, "read: " + kSettingsRead, "check: " + kIdentified}},
        {"not a QM7", "zero", {{"U?", {.reply = "QM8"}}}, 0, 1, {"check: " + kUnitError}},
        {"CZ refused stops the run",
         "zero,load=5000",
         {{"CZ", {.reply = "NG"}}},
         0,
         1,
         {"check: " + kIdentified, "zero: " + kZeroFailedBlank + "NG"}},
        {"a refused entry stops the run",
         "fs=999,zero",
         {},
         0,
         4,
         {"check: " + kIdentified, "fs=999: " + kFsTooSmall}},
        {"an entry that is no number says its box's text, not the check's",
         "fs=1e4",
         {},
         0,
         4,
         {"check: " + kIdentified, "fs=1e4: " + kEnterFsValue}},
        {"a reply's control bytes stay on their line, escaped",
         "check",
         {{"V?",
           {.reply = "1\n\x1b"
                     "2"}}},
         0,
         0,
         {"check: " + showText(kConnectedBlank + "1\n\x1b"
                                                 "2")}},
    };
    for (const auto& run : kRuns) {
        SCOPED_TRACE(run.name);
        Unit unit(configHome(), "COM3", run.faults, run.clean);
        const BatchResult r = runBatch({"--port", "COM3", "--run", run.steps},
                                       m_dir.filePath(QStringLiteral("%1.csv").arg(run.name)));
        EXPECT_EQ(r.exitCode, run.exitCode) << r.err.toStdString();
        EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts), run.lines);
        // A row per step, and one ahead of each change of the unit.
        const std::vector<std::string> received = unit->commands();
        const auto changes = std::count_if(received.begin(), received.end(), [](const auto& c) {
            return c.starts_with("CFG") || c.starts_with("CZ") || c.starts_with("CL");
        });
        EXPECT_EQ(qsizetype(r.rows.size()), run.lines.size() + changes);
    }
}

// Runs side by side on one record, as a station with two ports keeps it: a change another run is
// still inside is no crash, at start or in the verification; a run killed inside its change is.
TEST_F(Batch, RunsSideBySideOnOneRecordTellOnlyARealCrash) {
    const QString record = m_dir.filePath("station.csv");
    const auto start = [&](QProcess& p, const QString& port, const QString& steps) {
        p.setProcessEnvironment(m_tool.env());
        p.start(buildDir() + "/QM7_Cal",
                {"--port", port, "--run", steps, "--unit", "SN-" + port, "--record", record});
    };
    const auto verify = [&] {
        QProcess v;
        v.setProcessEnvironment(m_tool.env());
        v.start(buildDir() + "/QM7_Cal", {"--verify-record", record});
        EXPECT_TRUE(v.waitForFinished(20000));
        return std::pair{v.exitCode(),
                         QString::fromUtf8(v.readAllStandardOutput() + v.readAllStandardError())};
    };
    const QString warning = "ended inside a change";
    {
        Unit com3(configHome(), "COM3", kHeldZero, 0), com4(configHome(), "COM4", kHeldZero, 0);
        QProcess a, b;
        start(a, "COM3", "zero");
        ASSERT_TRUE(waitUntil([&] { return com3->commands().size() == 7; }, 10s));
        start(b, "COM4", "zero");  // its look at the record finds COM3's change under way
        ASSERT_TRUE(waitUntil([&] { return com4->commands().size() == 7; }, 10s));
        com3->sendUnasked("OK\r");
        com4->sendUnasked("OK\r");
        for (QProcess* p : {&a, &b}) {
            ASSERT_TRUE(p->waitForFinished(10000));
            EXPECT_EQ(p->exitCode(), 0);
            EXPECT_FALSE(QString::fromUtf8(p->readAllStandardError()).contains(warning));
        }
        QProcess c;
        start(c, "COM3", "check");
        ASSERT_TRUE(c.waitForFinished(10000));
        EXPECT_EQ(c.exitCode(), 0);
        EXPECT_FALSE(QString::fromUtf8(c.readAllStandardError()).contains(warning));
        const auto [code, said] = verify();
        EXPECT_EQ(code, 0) << said.toStdString();
        EXPECT_FALSE(said.contains("died")) << said.toStdString();
    }
    Unit com3(configHome(), "COM3", {}, 0), com4(configHome(), "COM4", {}, 0, 60s);
    QProcess killed;
    start(killed, "COM4", "zero");
    ASSERT_TRUE(waitUntil([&] { return com4->commands().size() == 7; }, 10s));
    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(10000));
    QProcess next;
    start(next, "COM3", "check");
    ASSERT_TRUE(next.waitForFinished(10000));
    EXPECT_TRUE(QString::fromUtf8(next.readAllStandardError()).contains(warning));
    const auto [code, said] = verify();
    EXPECT_EQ(code, 0) << said.toStdString();
    EXPECT_TRUE(said.contains("died")) << said.toStdString();
}

// A run killed inside a change, then a start on the same port: told every time, whether the
// killed run's lock file survived or went (as a power cut's boot empties the lock folder), and
// whatever this start's own claim on the port does meanwhile.
TEST_F(Batch, AChangeTheToolDiedInIsToldAtEveryNextStartOnItsPort) {
    const QString warning = "the last run ended inside a change of the unit";
    for (const bool lockFileKept : {true, false}) {
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE(testing::Message()
                         << (lockFileKept ? "lock file kept, run " : "lock file gone, run ")
                         << run);
            const QString record =
                m_dir.filePath(QStringLiteral("died-%1-%2.csv").arg(lockFileKept).arg(run));
            Unit com3(configHome(), "COM3", kHeldZero, 0);
            const auto start = [&](QProcess& p, const QString& steps) {
                p.setProcessEnvironment(m_tool.env());
                p.start(buildDir() + "/QM7_Cal",
                        {"--port", "COM3", "--run", steps, "--record", record});
            };
            QProcess killed;
            start(killed, "zero");
            ASSERT_TRUE(waitUntil([&] { return com3->commands().size() == 7; }, 10s));
            ::kill(pid_t(killed.processId()), SIGKILL);
            ASSERT_TRUE(killed.waitForFinished(10000));
            if (!lockFileKept) {
                const QString name =
                    "LCK.." + QString::fromStdString(com3->devicePath()).mid(5).replace('/', '_');
                for (const QString& folder :
                     {QStringLiteral("/run/lock"), QStringLiteral("/var/lock"), QDir::tempPath()})
                    QFile::remove(folder + '/' + name);
            }
            QProcess next;
            start(next, "check");
            ASSERT_TRUE(next.waitForFinished(10000));
            EXPECT_EQ(next.exitCode(), 0);
            const QString said = QString::fromUtf8(next.readAllStandardError());
            EXPECT_EQ(said.count(warning), 1) << said.toStdString();
        }
    }
}

// The system's words for a fault: English in the record's reason and the JSON whatever the
// locale, the user's language on standard error. The Japanese locale is made for the test (the
// C library's Japanese texts are installed, the locale itself need not be generated).
TEST_F(Batch, TheSystemsWordsAreEnglishForProgramsAndTheUsersOnStandardError) {
    QTemporaryDir locales;
    QProcess make;
    make.start("localedef", {"-i", "ja_JP", "-f", "UTF-8", locales.filePath("ja_JP.UTF-8")});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_TRUE(QFileInfo(locales.filePath("ja_JP.UTF-8")).isDir())
        << make.readAllStandardError().toStdString();
    const QString english = "/nonexistent: No such file or directory";
    const struct {
        const char* lang;
        QString stderrLine;
    } cases[] = {
        {"C", "QM7_Cal: /nonexistent/ttyQM7: cannot open: " + english + "\n"},
        {"ja_JP.UTF-8",
         "QM7_Cal: /nonexistent/ttyQM7: 開けません: /nonexistent: "
         "そのようなファイルやディレクトリはありません\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        QProcessEnvironment env = m_tool.env();
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        env.insert("LANG", c.lang);
        env.insert("LOCPATH", locales.path());
        const QString record = m_dir.filePath(QStringLiteral("reason-%1.csv").arg(c.lang));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(buildDir() + "/QM7_Cal",
                {"--port", "/nonexistent/ttyQM7", "--run", "check", "--json", "--record", record});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 3);
        const auto line = parsedLine(QString::fromUtf8(p.readAllStandardOutput()).trimmed());
        ASSERT_TRUE(line);
        EXPECT_EQ(line->value("reason").toString(), english);
        const auto rows = readRecord(record);
        ASSERT_TRUE(rows && rows->size() == 1u);
        EXPECT_EQ(rows->back().value("reason"), english);
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).toStdString(),
                  c.stderrLine.toStdString());
    }
}

// A step whose exchange timed out says why on standard error and in the JSON's reason, as the
// window's tooltip does; in a cron-like session (no runtime folder) nothing of Qt's own joins it.
TEST_F(Batch, ATimeOutIsToldOnStandardErrorAndInTheJson) {
    Unit unit(configHome(), "COM3", {{"F?", {.noAnswer = true}}}, 0);
    QProcessEnvironment cron = m_tool.env();
    cron.remove("XDG_RUNTIME_DIR");
    QProcess p;
    p.setProcessEnvironment(cron);
    p.start(buildDir() + "/QM7_Cal", {"--port", "COM3", "--run", "check", "--json", "--record",
                                      m_dir.filePath("timeout.csv")});
    ASSERT_TRUE(p.waitForFinished(20000));
    const BatchResult r{p.exitCode(),
                        QString::fromUtf8(p.readAllStandardOutput()),
                        QString::fromUtf8(p.readAllStandardError()),
                        {}};
    EXPECT_EQ(r.exitCode, 1);
    const auto line = parsedLine(r.out.trimmed());
    ASSERT_TRUE(line) << r.out.toStdString();
    const QString reason = line->value("reason").toString();
    EXPECT_EQ(reason, "COM3: F?: no reply within 50 ms");
    EXPECT_TRUE(r.err.contains("QM7_Cal: " + reason + "\n")) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();  // nothing of Qt's own
}

// Work whose output or row is lost ends with exit 5, once the unit's work is done and recorded
// as far as it can be: a stream closed, a full disk, a reader gone whatever SIGPIPE's
// disposition, a record that cannot be written.
TEST_F(Batch, OutputOrARowThatCannotBeWrittenEndsWithFive) {
    enum class Stdout { Closed, Full, ReaderGone, ReaderGoneSigpipeIgnored, Fine };
    const struct {
        const char* name;
        Stdout out;
        bool recordWritable;
    } cases[] = {
        {"standard output closed", Stdout::Closed, true},
        {"standard output on a full disk", Stdout::Full, true},
        {"the reader gone", Stdout::ReaderGone, true},
        {"the reader gone, SIGPIPE ignored", Stdout::ReaderGoneSigpipeIgnored, true},
        {"the record cannot be written", Stdout::Fine, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit(configHome(), "COM3", {}, 0);
        // A folder where the record's file should be: every row fails at once.
        const QString record = m_dir.filePath(QStringLiteral("lost-%1.csv").arg(int(c.out)));
        if (!c.recordWritable) {
            ASSERT_TRUE(QDir().mkpath(record));
        }
        int pipeEnds[2] = {-1, -1};
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ::close(pipeEnds[0]);  // nobody reads
        QProcess p;
        p.setProcessEnvironment(m_tool.env());
        if (c.out == Stdout::Full)
            p.setStandardOutputFile("/dev/full");
        p.setChildProcessModifier([&c, w = pipeEnds[1]] {
            if (c.out == Stdout::Closed)
                ::close(1);
            if (c.out == Stdout::ReaderGone || c.out == Stdout::ReaderGoneSigpipeIgnored)
                ::dup2(w, 1);
            ::signal(SIGPIPE, c.out == Stdout::ReaderGoneSigpipeIgnored ? SIG_IGN : SIG_DFL);
        });
        p.start(buildDir() + "/QM7_Cal",
                {"--port", "COM3", "--run", "zero", "--json", "--record", record});
        ASSERT_TRUE(p.waitForFinished(20000));
        ::close(pipeEnds[1]);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 5) << err.toStdString();
        // The unit's work was done all the same.
        EXPECT_EQ(unit->commands(),
                  (std::vector<std::string>{"?", "U?", "V?", "F?", "D?", "SON", "CZ"}));
        if (c.recordWritable) {
            EXPECT_TRUE(err.contains("standard output cannot be written")) << err.toStdString();
            const auto rows = readRecord(record);
            ASSERT_TRUE(rows);
            EXPECT_EQ(rows->size(), 3u);  // the check, the row ahead of "CZ", the zero's own
        } else {
            const QStringList lines =
                QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 2);
            for (const QString& l : lines) {
                const auto object = parsedLine(l);
                ASSERT_TRUE(object);
                EXPECT_EQ(object->value("ok").toBool(), true);
                EXPECT_EQ(object->value("recorded").toBool(), false);
                EXPECT_EQ(object->value("row").toInteger(), 0);
            }
        }
    }
}

// SIGINT or SIGTERM in the long wait of "CZ" ends the run as 終了 does: the line closed, the row
// written, and the signal's exit code. No platform plugin is mapped while it waits.
TEST_F(Batch, ASignalInTheZeroWaitClosesTheLineAndWritesTheRow) {
    for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(code);
        Unit unit(configHome(), "COM3", {}, 0, 60s);
        const QString record = m_dir.filePath(QStringLiteral("signal-%1.csv").arg(code));
        QProcess p;
        p.setProcessEnvironment(m_tool.env());
        p.start(buildDir() + "/QM7_Cal",
                {"--port", "COM3", "--run", "zero", "--record", record, "--json"});
        ASSERT_TRUE(waitUntil([&] { return unit->commands().size() == 7; }, 10s));
        ASSERT_EQ(unit->commands().back(), "CZ");
        // In the wait, a run is a Qt Core program: no window system was ever loaded.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(p.processId()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        EXPECT_TRUE(mapped.contains("libQt6Core")) << "the maps were not read";
        for (const char* plugin : {"/platforms/", "libqxcb", "libqoffscreen", "libqminimal"})
            EXPECT_FALSE(mapped.contains(plugin)) << plugin;
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), code);
        EXPECT_EQ(unit->commands().back(), "CZ");
        const auto rows = readRecord(record);
        ASSERT_TRUE(rows && !rows->empty());
        EXPECT_EQ(rows->back().value("operation"), "ゼロ校正");
        EXPECT_EQ(rows->back().value("command_2"), "CZ\\x0D");
        EXPECT_EQ(rows->back().value("reply_2"), "line closed during the wait");
        const QStringList lines =
            QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2);
        const auto zero = parsedLine(lines.last());
        ASSERT_TRUE(zero);
        EXPECT_EQ(zero->value("ok").toBool(), false);
        EXPECT_EQ(zero->value("status").toString(), kZeroFailedBlank);
    }
}

// SIGHUP (a terminal or ssh session gone), SIGINT and SIGTERM in each wait of a change: the
// change's own row follows its row ahead, naming the line closed in the wait, and the run ends
// with the signal's code; the record then verifies without an operation the tool died in.
TEST_F(Batch, EverySignalInEveryWaitOfAChangeWritesTheEndRow) {
    const struct {
        const char* step;
        const char* command;
        std::size_t received;  // the unit's commands once the change is out
        const char* operation;
    } waits[] = {
        {"fs=2000", "CFG", 7, "設定書換え"},
        {"zero", "CZ", 7, "ゼロ校正"},
        {"load=5000", "CL", 8, "荷重校正"},
    };
    for (const auto& wait : waits) {
        for (const auto& [signal, code] :
             {std::pair{SIGHUP, 129}, std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
            SCOPED_TRACE(std::string(wait.command) + " " + std::to_string(code));
            Unit unit(configHome(), "COM3", {{wait.command, {.noAnswer = true}}}, 0);
            const QString record =
                m_dir.filePath(QStringLiteral("%1-%2.csv").arg(wait.command).arg(code));
            QProcess p;
            p.setProcessEnvironment(m_tool.env());
            p.start(buildDir() + "/QM7_Cal",
                    {"--port", "COM3", "--run", wait.step, "--record", record});
            ASSERT_TRUE(waitUntil(
                [&] {
                    const auto commands = unit->commands();
                    return commands.size() == wait.received &&
                           commands.back().starts_with(wait.command);
                },
                10s));
            ::kill(pid_t(p.processId()), signal);
            ASSERT_TRUE(p.waitForFinished(10000));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), code);
            const auto rows = readRecord(record);
            ASSERT_TRUE(rows && rows->size() == 3u);  // the check, the row ahead, the change's
            const Row& last = rows->back();
            EXPECT_EQ(last.value("operation"), wait.operation);
            bool closedInTheWait = false;
            for (int n = 1; n <= 5; ++n)
                closedInTheWait =
                    closedInTheWait || (last.value(QStringLiteral("command_%1").arg(n))
                                            .startsWith(QLatin1String(wait.command)) &&
                                        last.value(QStringLiteral("reply_%1").arg(n)) ==
                                            "line closed during the wait");
            EXPECT_TRUE(closedInTheWait);
            const ProcessAnswer verified =
                answerOf(buildDir() + "/QM7_Cal", {"--verify-record", record}, m_tool.env(), 20s);
            EXPECT_EQ(verified.exitCode, 0);
            EXPECT_EQ(verified.out, record + ": 3 rows intact\n");
        }
    }
}

// A run started with SIGHUP ignored (nohup) keeps it ignored: the change goes on to its end.
TEST_F(Batch, ARunStartedIgnoringSigHupKeepsIgnoringIt) {
    Unit unit(configHome(), "COM3", kHeldZero, 0);
    const QString record = m_dir.filePath("nohup.csv");
    QProcess p;
    p.setProcessEnvironment(m_tool.env());
    p.start("/bin/sh", {"-c", "trap '' HUP; exec \"$0\" \"$@\"", buildDir() + "/QM7_Cal", "--port",
                        "COM3", "--run", "zero", "--record", record});
    ASSERT_TRUE(waitUntil([&] { return unit->commands().size() == 7; }, 10s));
    ::kill(pid_t(p.processId()), SIGHUP);
    EXPECT_FALSE(p.waitForFinished(1000)) << "SIGHUP ended the run";
    unit->sendUnasked("OK\r");
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()),
              "check: " + kIdentified + "\nzero: " + kZeroDone + "\n");
}

// The window holds COM3: a run on it is refused with the holder named, exit 3; nothing reaches
// the unit from the run.
TEST_F(Batch, APortTheWindowHoldsIsRefused) {
    Unit unit(configHome(), "COM3", {}, 0);
    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    click(w, kCheckBtn);
    ASSERT_TRUE(waitUntil([&] { return unit->commands().size() == 5; }, 10s));
    const BatchResult r =
        runBatch({"--port", "COM3", "--run", "check"}, m_dir.filePath("held.csv"));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "check: " + kPortNotOpened + "\n");
    EXPECT_TRUE(r.err.contains(QStringLiteral("held by process %1").arg(tool->processId())))
        << r.err.toStdString();
    EXPECT_EQ(unit->commands().size(), 5u);
    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));
}

// Two runs on two units at once: neither waits for the other's guard or port.
TEST_F(Batch, TwoRunsOnTwoUnitsGoSideBySide) {
    Unit com3(configHome(), "COM3", kHeldZero, 0), com4(configHome(), "COM4", kHeldZero, 0);
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QString port : {"COM3", "COM4"}) {
        auto& p = runs.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(m_tool.env());
        p->start(buildDir() + "/QM7_Cal",
                 {"--port", port, "--run", "zero", "--record", m_dir.filePath(port + ".csv")});
    }
    // Both are inside their "CZ" at the same time.
    ASSERT_TRUE(waitUntil(
        [&] { return com3->commands().size() == 7 && com4->commands().size() == 7; }, 10s));
    EXPECT_EQ(runs[0]->state(), QProcess::Running);
    EXPECT_EQ(runs[1]->state(), QProcess::Running);
    com3->sendUnasked("OK\r");
    com4->sendUnasked("OK\r");
    for (auto& p : runs) {
        ASSERT_TRUE(p->waitForFinished(10000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(p->readAllStandardOutput()),
                  "check: " + kIdentified + "\nzero: " + kZeroDone + "\n");
    }
}

// --port takes the device itself by its path, and claims it exactly as a mapped COM port: the
// unit receives the same bytes and the record gets the same rows (the port column naming the
// path as given), and a run on the path and one on the COM port keep each other out.
TEST_F(Batch, ADevicePathIsTheMappedPortByteForByteAndRowForRow) {
    const QStringList steps = {"--run", "fs=2000,zero,load=1500", "--json", "--unit", "SN-7"};
    BatchResult mapped;
    std::string mappedBytes;
    QString mappedDevice;
    {
        Unit unit(configHome(), "COM3", {}, 0);
        mapped = runBatch(QStringList{"--port", "COM3"} + steps, m_dir.filePath("mapped.csv"));
        mappedBytes = unit->receivedBytes();
        mappedDevice = QString::fromStdString(unit->devicePath());
    }
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();
    ASSERT_EQ(mapped.rows.size(), 7u);  // check, fs with its row ahead, zero, load, each ahead

    const QString link = m_dir.filePath("by-id-QM7");
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "the device");
        Unit unit(configHome(), "COM5", {}, 0);  // the port map does not lead to it as COM3
        const QString device = QString::fromStdString(unit->devicePath());
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(device, link));
        const QString given = throughLink ? link : device;
        const BatchResult named =
            runBatch(QStringList{"--port", given} + steps,
                     m_dir.filePath(QStringLiteral("named-%1.csv").arg(throughLink)));
        EXPECT_EQ(named.exitCode, 0) << named.err.toStdString();
        EXPECT_EQ(named.err, "");
        EXPECT_EQ(unit->receivedBytes(), mappedBytes);
        ASSERT_EQ(named.rows.size(), mapped.rows.size());
        std::vector<Row> rows = comparable(named.rows, device),
                         want = comparable(mapped.rows, mappedDevice);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(named.rows[i]["device"], device);
            EXPECT_EQ(rows[i].take("port"), given);
            EXPECT_EQ(want[i].take("port"), "COM3");
        }
        expectSameRows(rows, want);
        const auto last = parsedLine(named.out.split('\n', Qt::SkipEmptyParts).last());
        ASSERT_TRUE(last);
        EXPECT_EQ(last->value("port").toString(), given);
        EXPECT_EQ(last->value("device").toString(), device);
    }

    // The same claim: while a run on the path waits for "CZ", the COM port mapped to the same
    // device is held, and the other way round. The holder is ended by SIGTERM, as 終了 would.
    for (const bool pathHolds : {true, false}) {
        SCOPED_TRACE(pathHolds ? "the path holds" : "the COM port holds");
        Unit unit(configHome(), "COM3", {}, 0, 60s);
        const QString device = QString::fromStdString(unit->devicePath());
        const QString holder = pathHolds ? device : QStringLiteral("COM3");
        const QString other = pathHolds ? QStringLiteral("COM3") : device;
        QProcess p;
        p.setProcessEnvironment(m_tool.env());
        p.start(buildDir() + "/QM7_Cal", {"--port", holder, "--run", "zero", "--no-record"});
        ASSERT_TRUE(waitUntil([&] { return unit->commands().size() == 7; }, 20s));
        const BatchResult refused =
            runBatch({"--port", other, "--run", "check"}, m_dir.filePath("held.csv"));
        EXPECT_EQ(refused.exitCode, 3);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("held by process %1").arg(p.processId())))
            << refused.err.toStdString();
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 143);
        EXPECT_EQ(unit->commands().size(), 7u);
    }
}

// A device path that is no serial device of the user's is refused before anything opens it:
// one line on standard error, every control character escaped, and nothing sent. A command
// line wrong in itself ends with 2 and no row; what the system has at the path with 3, the
// connection check's status and its row, as for a COM port that cannot be opened.
TEST_F(Batch, ADevicePathThatIsNoSerialDeviceOfTheUsersIsRefused) {
    Unit unit(configHome(), "COM3", {}, 0);
    const QString device = QString::fromStdString(unit->devicePath());
    const QString folder = m_dir.filePath("folder"), fifo = m_dir.filePath("fifo"),
                  file = m_dir.filePath("file"), missing = m_dir.filePath("missing");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile plain(file);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly) && plain.write("?\r") == 2);
    plain.close();
    const bool root = ::geteuid() == 0;
    const QString theirLink = m_dir.filePath("their-link"), toTheirs = m_dir.filePath("to-theirs");
    // Another user's: a link of theirs to our unit, and our link to a unit of theirs.
    qm7sim::Simulator theirs;
    const QByteArray theirDevice = QByteArray::fromStdString(theirs.devicePath());
    ASSERT_TRUE(QFile::link(device, theirLink) && QFile::link(theirDevice, toTheirs));
    if (root) {
        ASSERT_EQ(::lchown(QFile::encodeName(theirLink).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chown(theirDevice.constData(), 65534, 65534), 0);
    }
    const struct {
        const char* name;
        QString port;
        int exitCode;
        QString says;
        bool needsRoot = false;
    } kPaths[] = {
        {"a folder", folder, 3, folder + " is a folder, not a serial device"},
        {"a FIFO", fifo, 3, fifo + " is a FIFO, not a serial device"},
        {"a regular file", file, 3, file + " is a regular file, not a serial device"},
        {"a device that is no terminal", "/dev/null", 3,
         "/dev/null is a character device (1:3) but no terminal"},
        {"nothing", missing, 3, missing + ": No such file or directory"},
        // As the kernel has it: no name is in something that is not a folder.
        {"a step back through a device", "/dev/null/../" + device.mid(5), 3,
         "/dev/null/../" + device.mid(5) + ": Not a directory"},
        {"a slash after the device", device + "/", 3, device + "/: Not a directory"},
        {"a link of another user", theirLink, 3, "the link " + theirLink + " belongs to ", true},
        {"a link to another user's device", toTheirs, 3,
         QString::fromUtf8(theirDevice) + " belongs to ", true},
        {"control characters", device + "\x1b[2J\n", 2, "--port: the device path: character "},
        {"a line separator", device + QChar(0x2028), 2,
         "is U+2028, a control or formatting character"},
        {"no path", "ttyUSB0", 2,
         "ttyUSB0 is not a port; ports are COM1 to COM21 or a device's path"},
    };
    for (const auto& bad : kPaths) {
        SCOPED_TRACE(bad.name);
        if (bad.needsRoot && !root)
            continue;  // only root can give a file to another user
        const QString record = m_dir.filePath("bad.csv");
        QFile::remove(record);
        const BatchResult r = runBatch({"--port", bad.port, "--run", "zero"}, record);
        EXPECT_EQ(r.exitCode, bad.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("QM7_Cal: ") && r.err.endsWith('\n') && r.err.count('\n') == 1)
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(bad.says)) << r.err.toStdString();
        for (const QChar c : r.err.chopped(1))
            EXPECT_FALSE(c.category() == QChar::Other_Control ||
                         c.category() == QChar::Other_Format ||
                         c.category() == QChar::Separator_Line)
                << r.err.toStdString();
        if (bad.exitCode == 2) {
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(QFile::exists(record));
        } else {
            EXPECT_EQ(r.out, "check: " + kPortNotOpened + "\n");
            ASSERT_EQ(r.rows.size(), 1u);
            EXPECT_EQ(r.rows[0]["port"], bad.port);
            EXPECT_EQ(r.rows[0]["status"], kPortNotOpened);
            EXPECT_FALSE(r.rows[0]["reason"].isEmpty());
        }
    }
    EXPECT_TRUE(unit->commands().empty());
    EXPECT_TRUE(theirs.commands().empty());
    // Nothing was written to what the paths led to.
    EXPECT_EQ(QFileInfo(file).size(), 2);
}

// The record names the device the run's line was opened on, whatever the name led to before or
// after: with the port's link (and a link given to --port) flipped between two units and a
// device that is no unit all through, every run that checked a unit names that unit's device.
TEST_F(Batch, TheRecordNamesTheDeviceReallyUsedWhileALinkFlips) {
    Unit a(configHome(), "COM3", {}, 0), b(configHome(), "COM4", {}, 0);
    const QString deviceA = QString::fromStdString(a->devicePath());
    const QString deviceB = QString::fromStdString(b->devicePath());
    const QString com3 = m_tool.configPath("QM7_Cal/ports/COM3");
    const QString given = m_dir.filePath("flipping");
    std::atomic<bool> stop = false;
    std::thread flipper([&] {
        const QStringList targets = {deviceA, "/dev/null", deviceB};
        for (int n = 0; !stop; ++n) {
            for (const QString& link : {com3, given}) {
                const QByteArray aside = QFile::encodeName(link + ".new");
                ::unlink(aside.constData());
                if (::symlink(QFile::encodeName(targets[n % 3]).constData(), aside.constData()) ==
                    0)
                    ::rename(aside.constData(), QFile::encodeName(link).constData());
            }
        }
    });
    int checked = 0;
    for (int run = 0; run < 60; ++run) {
        SCOPED_TRACE(run);
        const std::size_t beforeA = a->commands().size(), beforeB = b->commands().size();
        const QString record = m_dir.filePath(QStringLiteral("flip-%1.csv").arg(run));
        const BatchResult r = runBatch(
            {"--port", run % 2 ? given : QStringLiteral("COM3"), "--run", "check"}, record);
        if (r.exitCode != 0)
            continue;
        ++checked;
        const bool onA = a->commands().size() > beforeA;
        EXPECT_NE(onA, b->commands().size() > beforeB) << "one unit, and only one, was checked";
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0]["device"], onA ? deviceA : deviceB);
    }
    stop = true;
    flipper.join();
    EXPECT_GT(checked, 0);
}

// Command lines refused before anything opens: one line on stderr, exit 2, nothing sent, no row.
TEST_F(Batch, BadCommandLinesAreRefusedBeforeAnythingIsSent) {
    Unit unit(configHome(), "COM3", {}, 0);
    const QString many = QStringList(10000, "check").join(',');
    const struct {
        const char* name;
        QStringList args;
        QString says;
    } kBad[] = {
        {"unknown step", {"--port", "COM3", "--run", "check,calibrate"}, "unknown step calibrate"},
        {"no port", {"--run", "check"}, "--run needs --port COMn"},
        {"no steps", {"--port", "COM3"}, "--port goes with --run STEPS"},
        {"COM0", {"--port", "COM0", "--run", "check"}, "COM0 is not a port"},
        {"COM22", {"--port", "COM22", "--run", "check"}, "COM22 is not a port"},
        {"a relative path", {"--port", "dev/ttyUSB0", "--run", "check"}, "is not a port"},
        {"fs= with nothing", {"--port", "COM3", "--run", "fs="}, "fs takes a value"},
        {"fs without =", {"--port", "COM3", "--run", "fs"}, "fs takes a value"},
        {"zero with a value", {"--port", "COM3", "--run", "zero=1"}, "zero takes no value"},
        {"an empty step", {"--port", "COM3", "--run", "check,,zero"}, "an empty step"},
        {"load= of 10,000 characters",
         {"--port", "COM3", "--run", "load=" + QString(10000, '1')},
         "load=: "},
        {"a control character", {"--port", "COM3", "--run", "load=12\t34"}, "load=: "},
        {"an escape sequence", {"--port", "COM3", "--run", "fs=1\x1b[2J"}, "fs=: "},
        {"steps repeated 10,000 times", {"--port", "COM3", "--run", many}, "at most 100"},
        {"a window option", {"--port", "COM3", "--run", "check", "--ports"}, "not ports"},
        {"a stray argument", {"--port", "COM3", "--run", "check", "x"}, "unexpected argument"},
        {"--json alone", {"--json"}, "--run needs --port COMn"},
    };
    for (const auto& bad : kBad) {
        SCOPED_TRACE(bad.name);
        const QString record = m_dir.filePath("bad.csv");
        const BatchResult r = runBatch(bad.args, record);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.startsWith("QM7_Cal: ")) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(bad.says)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(record));
    }
    EXPECT_TRUE(unit->commands().empty());
}

// A value that reaches the operation gets the window's treatment of the same text in its box:
// full-width digits and a value of seven characters are the load box's refusals, exit 4, and
// nothing that changes the unit goes out.
TEST_F(Batch, AValueThatReachesTheOperationIsTheWindowsEntry) {
    const struct {
        QString step;
        QString status;
    } kEntries[] = {{"load=１２３４", kLoadTooLong},
                    {"load=12345678", kLoadTooLong},
                    {"load=0x100", kLoadNotANumber},
                    {"fs=１２３４", kEnterFsValue}};
    for (const auto& entry : kEntries) {
        SCOPED_TRACE(entry.step.toStdString());
        Unit unit(configHome(), "COM3", {}, 0);
        const BatchResult r =
            runBatch({"--port", "COM3", "--run", entry.step}, m_dir.filePath("entry.csv"));
        EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
        EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).last(), entry.step + ": " + entry.status);
        for (const std::string& command : unit->commands())
            EXPECT_FALSE(command.starts_with("SON")) << command;
    }
}

}  // namespace

namespace {

// The station script: two units scanned, the first passes, the second's zero is refused; each
// gets PASS or FAIL and the record holds every operation of both.
TEST_F(Batch, TheStationScriptPassesAndFailsUnitByUnit) {
    const QString script = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../examples/qm7-station");
    ASSERT_TRUE(QFile::exists(script));
    // The second unit's zero calibration is refused: the fault starts after the first unit's
    // two runs (check, SON, CFG, SON, CZ; check, D?, SON, CL) and the second unit's check.
    Unit unit(configHome(), "COM3", {{"CZ", {.reply = "NG"}}}, 9 + 8 + 5);
    const QString record = m_dir.filePath("station.csv");
    QProcess p;
    QProcessEnvironment env = m_tool.env();
    env.insert("PATH", buildDir() + ":" + env.value("PATH"));
    p.setProcessEnvironment(env);
    p.start("setsid", {script, "--port", "COM3", "--fs", "10000", "--load", "5000", "--reference",
                       "R-7", "--record", record});
    p.write("SN-1\r\n\nSN-2\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 1) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("PASS SN-1\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("FAIL SN-2: the unit failed a step\n")) << out.toStdString();
    const auto rows = readRecord(record);
    ASSERT_TRUE(rows);
    QStringList operations;
    for (const Row& row : *rows) {
        if (!row["reply_1"].isEmpty() && !row.values().contains("about to be sent"))
            operations << row["unit"] + " " + row["operation"];
    }
    EXPECT_EQ(operations,
              QStringList({"SN-1 接続確認", "SN-1 設定書換え", "SN-1 ゼロ校正", "SN-1 接続確認",
                           "SN-1 荷重校正", "SN-2 接続確認", "SN-2 設定書換え", "SN-2 ゼロ校正"}));
}

}  // namespace
