// The report against an oracle: random runs of batch steps and faults on the simulated unit over
// several days (the clock set with faketime), two units and their references handed over between
// runs, and what each selection's report must say worked out from the runs alone: the verdict,
// as found and as left, the marks and the counts. QM7_ORACLE_ROUNDS lengthens it, QM7_ORACLE_SEED
// picks another start.
#include <csignal>

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "tests/harness/Harness.h"
#include "tests/harness/ToolProcess.h"

namespace {

using namespace std::chrono_literals;

enum class Kind { Check, Read, Fs, Zero, Load };
enum class Ends { Done, Failed, Refused, NoPort, Died };

// What the simulated unit does wrong in one run; each fault hits the first command it names.
enum class Fault {
    None,
    NoPort,      // the port's link is missing
    SilentDq,    // "D?" never answered: the check fails
    SilentSon,   // "SON" never answered: no change is sent
    CfgNg,       // "CFG" taken by the unit, answered "NG"
    HangUpCfg,   // the line hangs up as "CFG" arrives: the unit never gets it
    CzNg,        // "CZ" answered "NG"
    ClNg,        // "CL" answered "NG"
    HangUpCz,    // the line hangs up as "CZ" arrives
    KillInZero,  // SIGKILL while "CZ" runs
};

struct Step {
    Kind kind;
    QString value;  // as typed
};

struct BatchRun {
    int day = 0;
    QString unit, reference, version;
    Fault fault = Fault::None;
    std::vector<Step> steps;
};

// An operation as the runs make it, worked out from the steps and the faults alone.
struct Op {
    int day = 0;
    QString unit, reference, version;
    Kind kind = Kind::Check;
    Ends ends = Ends::Done;
    std::optional<int> fsRead;
    bool changeSent = false;       // the changing command went out
    std::optional<int> fsWritten;  // an FS rewrite that was confirmed
    bool identified = false;       // the unit told its model and version in this operation
};

QString dayOf(int day) {
    return QStringLiteral("2026-03-%1").arg(day + 1, 2, 10, QLatin1Char('0'));
}

bool isNumber(const QString& text, int* value) {
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && !text.isEmpty() && text.size() <= 6;
}

// The operations a run makes of the unit, and the unit's FS display value after it.
std::vector<Op> opsOf(const BatchRun& run, int* unitFs) {
    std::vector<Op> ops;
    const auto add = [&](Kind kind, Ends ends) -> Op& {
        Op op;
        op.day = run.day;
        op.unit = run.unit;
        op.reference = run.reference;
        op.version = run.version;
        op.kind = kind;
        op.ends = ends;
        ops.push_back(op);
        return ops.back();
    };
    if (run.fault == Fault::NoPort) {
        add(Kind::Check, Ends::NoPort);
        return ops;
    }
    // The check asks "?", "U?", "V?", "F?" and "D?": the unit has told who it is when "D?"
    // goes unanswered.
    if (run.fault == Fault::SilentDq) {
        add(Kind::Check, Ends::Failed).identified = true;
        return ops;
    }
    Op& check = add(Kind::Check, Ends::Done);
    check.fsRead = *unitFs;
    check.identified = true;
    for (const Step& step : run.steps) {
        int value = 0;
        const bool number = isNumber(step.value, &value);
        switch (step.kind) {
            case Kind::Check: {
                Op& again = add(Kind::Check, Ends::Done);
                again.fsRead = *unitFs;
                again.identified = true;
                break;
            }
            case Kind::Read:
                add(Kind::Read, Ends::Done).fsRead = *unitFs;
                break;
            case Kind::Fs: {
                if (!number || value < 1000 || value > 500000)
                    return add(Kind::Fs, Ends::Refused), ops;
                if (run.fault == Fault::SilentSon)
                    return add(Kind::Fs, Ends::Failed), ops;
                if (run.fault == Fault::CfgNg || run.fault == Fault::HangUpCfg) {
                    add(Kind::Fs, Ends::Failed).changeSent = true;
                    if (run.fault == Fault::CfgNg)
                        *unitFs = value;
                    return ops;
                }
                Op& op = add(Kind::Fs, Ends::Done);
                op.changeSent = true;
                op.fsWritten = *unitFs = value;
                break;
            }
            case Kind::Zero:
                if (run.fault == Fault::SilentSon)
                    return add(Kind::Zero, Ends::Failed), ops;
                if (run.fault == Fault::CzNg || run.fault == Fault::HangUpCz ||
                    run.fault == Fault::KillInZero) {
                    add(Kind::Zero, run.fault == Fault::KillInZero ? Ends::Died : Ends::Failed)
                        .changeSent = true;
                    return ops;
                }
                add(Kind::Zero, Ends::Done).changeSent = true;
                break;
            case Kind::Load: {
                const int fs = *unitFs;
                if (!number || value < fs / 10 || value > fs) {
                    add(Kind::Load, Ends::Refused).fsRead = fs;
                    return ops;
                }
                if (run.fault == Fault::SilentSon) {
                    add(Kind::Load, Ends::Failed).fsRead = fs;
                    return ops;
                }
                Op& op = add(Kind::Load, run.fault == Fault::ClNg ? Ends::Failed : Ends::Done);
                op.fsRead = fs;
                op.changeSent = true;
                if (op.ends != Ends::Done)
                    return ops;
                break;
            }
        }
    }
    return ops;
}

bool failed(const Op& op) {
    return op.ends != Ends::Done && op.ends != Ends::Refused;
}

bool mayHaveChanged(const Op& op) {
    return (op.kind == Kind::Fs || op.kind == Kind::Zero || op.kind == Kind::Load) &&
           (op.ends == Ends::Done || op.changeSent);
}

// What a report of these operations (one unit's, one selection's) must say.
struct Expected {
    bool completed = false;
    QString asFound = "—", asLeft = "—";
    int toCheck = 0, superseded = 0, ops = 0;
    int died = 0, refused = 0, noPort = 0;  // operations that ended so
    bool lastZero = false, lastLoad = false;
    QString versions = "—";
};

Expected expectedOf(const std::vector<Op>& ops) {
    Expected e;
    e.ops = int(ops.size());
    for (const Op& op : ops) {
        e.died += op.ends == Ends::Died ? 1 : 0;
        e.refused += op.ends == Ends::Refused ? 1 : 0;
        e.noPort += op.ends == Ends::NoPort ? 1 : 0;
    }
    int firstChange = -1, rewrite = -1, lastZero = -1, lastLoad = -1;
    for (int i = 0; i < int(ops.size()); ++i) {
        const Op& op = ops[std::size_t(i)];
        if (mayHaveChanged(op) && firstChange < 0)
            firstChange = i;
        if (mayHaveChanged(op) && op.kind == Kind::Fs)
            rewrite = i;
        if (op.ends == Ends::Done && op.kind == Kind::Zero)
            lastZero = i;
        if (op.ends == Ends::Done && op.kind == Kind::Load)
            lastLoad = i;
    }
    // As found: the first reading, if it came before anything changed the unit.
    for (int i = 0; i < int(ops.size()); ++i) {
        if (ops[std::size_t(i)].fsRead) {
            if (firstChange < 0 || i <= firstChange)
                e.asFound = QString::number(*ops[std::size_t(i)].fsRead);
            break;
        }
    }
    // As left: the last value known; a rewrite sent but not confirmed leaves it unknown.
    std::optional<int> known;
    for (const Op& op : ops) {
        if (op.fsRead)
            known = op.fsRead;
        if (op.kind == Kind::Fs && op.fsWritten)
            known = op.fsWritten;
        else if (op.kind == Kind::Fs && op.changeSent)
            known.reset();
    }
    if (known)
        e.asLeft = QString::number(*known);
    // Completed: after the last rewrite (which succeeded), the last zero and load attempts
    // succeeded and the load names its reference.
    const Op* zero = nullptr;
    const Op* load = nullptr;
    for (std::size_t i = std::size_t(rewrite + 1); i < ops.size(); ++i) {
        if (ops[i].ends == Ends::Refused)
            continue;
        if (ops[i].kind == Kind::Zero)
            zero = &ops[i];
        if (ops[i].kind == Kind::Load)
            load = &ops[i];
    }
    e.completed = (rewrite < 0 || ops[std::size_t(rewrite)].ends == Ends::Done) && zero &&
                  zero->ends == Ends::Done && load && load->ends == Ends::Done &&
                  !load->reference.isEmpty();
    e.lastZero = lastZero >= 0;
    e.lastLoad = lastLoad >= 0;
    const int after =
        lastZero < 0 || lastLoad < 0 ? std::max(lastZero, lastLoad) : std::min(lastZero, lastLoad);
    for (int i = 0; i < int(ops.size()); ++i) {
        const Op& op = ops[std::size_t(i)];
        if (!failed(op))
            continue;
        bool madeGood = false;
        for (std::size_t k = std::size_t(i) + 1; k < ops.size(); ++k)
            madeGood = madeGood || (ops[k].kind == op.kind && ops[k].ends == Ends::Done);
        e.superseded += madeGood ? 1 : 0;
        e.toCheck += !madeGood && after >= 0 && i > after ? 1 : 0;
    }
    QStringList versions;
    for (const Op& op : ops) {
        if (op.identified && !versions.contains(op.version))
            versions << op.version;
    }
    if (!versions.isEmpty())
        e.versions = versions.join(QStringLiteral(", "));
    return e;
}

// What the report's page says of the same.
Expected pageSays(const QString& text) {
    Expected e;
    e.completed = text.contains(QStringLiteral("判定 / Verdict: 完了 / Completed"));
    const auto match = [&](const QString& pattern) {
        return QRegularExpression(pattern).match(text);
    };
    const auto fs = match(QStringLiteral("校正前 / as found (\\S+), 校正後 / as left (\\S+)"));
    e.asFound = fs.captured(1);
    e.asLeft = fs.captured(2);
    e.toCheck = match(QStringLiteral("▲ 最終校正後に失敗し、その後も成功していない操作 (\\d+) 件"))
                    .captured(1)
                    .toInt();
    e.superseded = int(text.count(QStringLiteral("△ 後の成功で解消")));
    e.ops = int(text.count(QStringLiteral("記録行 / row ")));
    e.died = int(text.count(QStringLiteral("× 操作中にツールが停止")));
    e.refused = int(text.count(QStringLiteral("入力拒否（送信なし）")));
    e.noPort = int(text.count(QStringLiteral("ポートが開けず / port not opened")));
    e.lastZero = text.contains(QStringLiteral("★ 最終ゼロ校正 / Last zero calibration"));
    e.lastLoad = text.contains(QStringLiteral("★ 最終荷重校正 / Last load calibration"));
    e.versions = match(QStringLiteral("バージョン / Version (.*) ポート / Port")).captured(1);
    return e;
}

std::string describe(const Expected& e) {
    const auto n = [](int value) { return QString::number(value); };
    return QStringList{e.completed ? "completed" : "not completed",
                       "as found " + e.asFound,
                       "as left " + e.asLeft,
                       "to check " + n(e.toCheck),
                       "superseded " + n(e.superseded),
                       n(e.ops) + " ops",
                       "last zero " + n(e.lastZero),
                       "last load " + n(e.lastLoad),
                       "versions " + e.versions,
                       "died " + n(e.died),
                       "refused " + n(e.refused),
                       "no port " + n(e.noPort)}
        .join(", ")
        .toStdString();
}

QStringList simArguments(Fault fault, int fs, const QString& version) {
    QStringList args{"--link", "COM5", "--fs", QString::number(fs), "--version", version};
    args << "--calibration-ms"
         << "0";
    switch (fault) {
        case Fault::KillInZero:
            return args << "--delay"
                        << "CZ=20000";
        case Fault::SilentDq:
            return args << "--silent"
                        << "D?";
        case Fault::SilentSon:
            return args << "--silent"
                        << "SON";
        case Fault::CfgNg:
            return args << "--reply"
                        << "CFG=NG";
        case Fault::HangUpCfg:
            return args << "--hang-up"
                        << "CFG";
        case Fault::CzNg:
            return args << "--reply"
                        << "CZ=NG";
        case Fault::ClNg:
            return args << "--reply"
                        << "CL=NG";
        case Fault::HangUpCz:
            return args << "--hang-up"
                        << "CZ";
        default:
            return args;
    }
}

QString stepText(const Step& step) {
    switch (step.kind) {
        case Kind::Check:
            return "check";
        case Kind::Read:
            return "read";
        case Kind::Fs:
            return "fs=" + step.value;
        case Kind::Zero:
            return "zero";
        case Kind::Load:
            return "load=" + step.value;
    }
    return {};
}

BatchRun randomRun(QRandomGenerator& random, int day, const QHash<QString, int>& fsOf) {
    static const QString kUnits[] = {"SN-A", "SN-B"};
    static const QString kVersions[] = {"1.05", "1.06"};
    static const QString kReferences[] = {"", "R-1 cert. 2025-001", "R-7 cert. 2026-117"};
    BatchRun run;
    run.day = day;
    const int unit = random.bounded(2);
    run.unit = kUnits[unit];
    run.version = kVersions[unit];
    run.reference = kReferences[random.bounded(3)];
    const int unitFs = fsOf.value(run.unit);
    static const Fault kFaults[] = {Fault::NoPort, Fault::SilentDq,  Fault::SilentSon,
                                    Fault::CfgNg,  Fault::HangUpCfg, Fault::CzNg,
                                    Fault::ClNg,   Fault::HangUpCz,  Fault::KillInZero};
    run.fault = random.bounded(100) < 55 ? Fault::None : kFaults[random.bounded(9)];
    const int steps = 1 + random.bounded(4);
    for (int i = 0; i < steps; ++i) {
        const int pick = random.bounded(100);
        if (pick < 10)
            run.steps.push_back({Kind::Read, {}});
        else if (pick < 30) {
            static const QString kFs[] = {"10000", "20000", "50000", "100000", "999", "abc"};
            run.steps.push_back({Kind::Fs, kFs[random.bounded(6)]});
        } else if (pick < 60)
            run.steps.push_back({Kind::Zero, {}});
        else {
            // Mostly within the limits of the value the unit holds, at times not.
            const int sort = random.bounded(10);
            const QString value = sort < 7    ? QString::number(unitFs / 2)
                                  : sort == 7 ? QString::number(unitFs / 20)
                                  : sort == 8 ? QString::number(unitFs + 1)
                                              : QStringLiteral("x1");
            run.steps.push_back({Kind::Load, value});
        }
    }
    return run;
}

class ReportOracle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(QStandardPaths::findExecutable("pdftotext").isEmpty())
            << "pdftotext is missing; scripts/install-deps test installs it";
        // libfaketime preloaded into the tool itself (the faketime command would stand between
        // the test and the process it kills).
        for (const QString& folder :
             QDir("/usr/lib").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString library = "/usr/lib/" + folder + "/faketime/libfaketime.so.1";
            if (QFile::exists(library))
                m_faketime = library;
        }
        ASSERT_FALSE(m_faketime.isEmpty()) << "libfaketime is missing; scripts/install-deps test "
                                              "installs it (faketime)";
        ASSERT_TRUE(m_tool.isValid());
        m_env = m_tool.env();
        m_env.insert("TZ", "UTC");
        // The tool's timers run on the real monotonic clock; only the date is set.
        m_env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        // libfaketime is preloaded ahead of the sanitizer's run time, which is fine here.
        m_env.insert("ASAN_OPTIONS",
                     m_env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0:detect_leaks=0");
    }

    // Runs one run against a freshly started unit holding unitFs, killed inside its zero
    // calibration if killInZero; false when it could not be run as asked.
    bool play(const BatchRun& run, int unitFs, int hour, bool killInZero) {
        QProcess sim;
        sim.setProcessEnvironment(m_env);
        sim.start(buildDir() + "/sim/qm7-sim", simArguments(run.fault, unitFs, run.version));
        QByteArray transcript;
        if (!waitUntil([&] { return QFile::exists(m_tool.configPath("QM7_Cal/ports/COM5")); }, 10s))
            return false;
        if (run.fault == Fault::NoPort)
            QFile::remove(m_tool.configPath("QM7_Cal/ports/COM5"));
        QStringList steps;
        for (const Step& step : run.steps)
            steps << stepText(step);
        QStringList args{"--record", m_dir.filePath("record.csv"),
                         "--port",   "COM5",
                         "--unit",   run.unit,
                         "--run",    steps.join(',')};
        if (!run.reference.isEmpty())
            args << "--reference" << run.reference;
        QProcessEnvironment env = m_env;
        env.insert("LD_PRELOAD", m_faketime);
        // The clock starts at that hour and runs on from there.
        env.insert(
            "FAKETIME",
            QStringLiteral("@%1 %2:00:00").arg(dayOf(run.day)).arg(hour, 2, 10, QLatin1Char('0')));
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(buildDir() + "/QM7_Cal", args);
        bool ended = true;
        if (killInZero) {
            // Killed while the unit calibrates: its row ahead of "CZ" is on the disk by then.
            ended = waitUntil(
                [&] {
                    transcript += sim.readAllStandardError();
                    return transcript.contains("CZ");
                },
                20s);
            ::kill(pid_t(tool.processId()), SIGKILL);
        }
        tool.waitForFinished(60000);
        sim.terminate();
        sim.waitForFinished(5000);
        QFile::remove(m_tool.configPath("QM7_Cal/ports/COM5"));
        return ended;
    }

    QString reportText(const QString& unit, const QStringList& selection) {
        const QString pdf = m_dir.filePath("report.pdf");
        QProcess tool;
        tool.setProcessEnvironment(m_tool.env());
        tool.start(buildDir() + "/QM7_Cal",
                   QStringList{"--report", unit, "--record", m_dir.filePath("record.csv"), "--out",
                               pdf, "--replace", "--detail"} +
                       selection);
        tool.waitForFinished(60000);
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        QProcess text;
        text.start("pdftotext", {"-layout", "-enc", "UTF-8", pdf, "-"});
        text.waitForFinished(60000);
        return QString::fromUtf8(text.readAllStandardOutput()).simplified();
    }

    ToolEnvironment m_tool;
    QString m_faketime;
    QProcessEnvironment m_env;
    QTemporaryDir m_dir;
};

TEST_F(ReportOracle, EverySelectionSaysWhatTheRunsDid) {
    const int rounds = qEnvironmentVariableIntValue("QM7_ORACLE_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("QM7_ORACLE_ROUNDS")
                           : 8;
    const quint32 firstSeed = qEnvironmentVariableIsSet("QM7_ORACLE_SEED")
                                  ? quint32(qEnvironmentVariableIntValue("QM7_ORACLE_SEED"))
                                  : 7;
    // What the runs took the report through, over all rounds.
    QSet<int> seen;
    int superseded = 0, notCompleted = 0, completed = 0;
    for (int round = 0; round < rounds; ++round) {
        const quint32 seed = firstSeed + quint32(round);
        SCOPED_TRACE(QStringLiteral("seed %1").arg(seed).toStdString());
        QFile::remove(m_dir.filePath("record.csv"));
        QRandomGenerator random(seed);
        std::vector<Op> all;
        QStringList played;
        QHash<QString, int> unitFs{{"SN-A", 10000}, {"SN-B", 20000}};
        for (int day = 0; day < 3; ++day) {
            const int runs = 2 + random.bounded(4);
            for (int r = 0; r < runs; ++r) {
                const BatchRun run = randomRun(random, day, unitFs);
                int fs = unitFs[run.unit];
                const int before = fs;
                const std::vector<Op> ops = opsOf(run, &fs);
                ASSERT_TRUE(play(run, before, 8 + r, ops.back().ends == Ends::Died));
                unitFs[run.unit] = fs;
                QStringList steps;
                for (const Step& step : run.steps)
                    steps << stepText(step);
                played << QStringLiteral("%1 %2 ref \"%3\" fault %4 fs %5: %6")
                              .arg(dayOf(day), run.unit, run.reference)
                              .arg(int(run.fault))
                              .arg(before)
                              .arg(steps.join(','));
                all.insert(all.end(), ops.begin(), ops.end());
                for (const Op& op : ops)
                    seen << int(op.ends);
            }
        }
        SCOPED_TRACE(played.join('\n').toStdString());
        for (const QString unit : {"SN-A", "SN-B"}) {
            std::vector<Op> ofUnit;
            for (const Op& op : all)
                if (op.unit == unit)
                    ofUnit.push_back(op);
            if (ofUnit.empty())
                continue;
            const auto within = [&](int from, int to) {
                std::vector<Op> ops;
                for (const Op& op : ofUnit)
                    if (op.day >= from && op.day <= to)
                        ops.push_back(op);
                return ops;
            };
            // The default: the day of the last successful zero or load, else of the last row.
            int lastDay = ofUnit.back().day;
            for (auto it = ofUnit.rbegin(); it != ofUnit.rend(); ++it) {
                if (it->ends == Ends::Done && (it->kind == Kind::Zero || it->kind == Kind::Load)) {
                    lastDay = it->day;
                    break;
                }
            }
            struct Asked {
                QStringList arguments;
                std::vector<Op> ops;
            };
            std::vector<Asked> selections = {{{}, within(lastDay, lastDay)},
                                             {{"--all"}, ofUnit},
                                             {{"--from", dayOf(1)}, within(1, 2)}};
            for (int day = 0; day < 3; ++day)
                selections.push_back(
                    {{"--from", dayOf(day), "--to", dayOf(day)}, within(day, day)});
            for (const Asked& asked : selections) {
                if (asked.ops.empty())
                    continue;
                SCOPED_TRACE((unit + " " + asked.arguments.join(' ')).toStdString());
                const Expected want = expectedOf(asked.ops);
                superseded += want.superseded;
                (want.completed ? completed : notCompleted) += 1;
                const Expected got = pageSays(reportText(unit, asked.arguments));
                EXPECT_EQ(describe(got), describe(want));
            }
        }
    }
    EXPECT_EQ(seen.size(), 5) << "every way an operation ends";
    EXPECT_GT(superseded, 0);
    EXPECT_GT(completed, 0);
    EXPECT_GT(notCompleted, 0);
}

}  // namespace
