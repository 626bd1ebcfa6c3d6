// A long run against a unit that answers random bytes, lengths and timings: every click ends,
// never busy, in one of the operations' own outcomes, the unit never gets a changing command
// that was not armed by "SON" in the same click or that carries an unchecked value, and the
// record holds one row per click with the commands the unit received and the status shown.
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <iostream>
#include <map>
#include <random>

#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"
#include "tests/harness/RecordReader.h"

namespace {

using namespace Want;

using qm7sim::Fault;
using std::chrono::milliseconds;

// Exchanges to run; QM7_SOAK_EXCHANGES overrides the CI default.
std::size_t targetExchanges() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QM7_SOAK_EXCHANGES", &ok);
    return ok && n > 0 ? std::size_t(n) : 2000;
}

bool isSlow(const std::string& name) {
    return name == "CFG" || name == "CZ" || name == "CL";
}

std::string randomBytes(std::mt19937& rng, std::size_t length) {
    static const std::string likely = "0123456789OKNG-+ $xXaFQM7";
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += rng() % 3 ? likely[rng() % likely.size()] : char(rng() % 256);
    return bytes;
}

// A proper answer three times in four; otherwise random bytes, terminator, extra bytes, pauses
// and timing. Commands with second-long time-outs always get a complete reply in time, so that
// the run spends its time on exchanges rather than on waits.
Fault randomFault(std::mt19937& rng, const std::string& name) {
    Fault f;
    if (rng() % 4)
        return f;
    const bool slow = isSlow(name);
    f.reply = randomBytes(rng, slow ? 2 + rng() % 4 : rng() % 8);
    if (rng() % 4 == 0)
        f.terminator = char(rng() % 256);
    if (rng() % 4 == 0)
        f.extra = randomBytes(rng, rng() % 6);
    if (!slow && rng() % 8 == 0)
        f.noAnswer = true;
    if (rng() % 5 == 0)
        f.delay = milliseconds(rng() % (slow ? 20 : 90));
    if (rng() % 5 == 0) {
        f.splitAt = {1 + rng() % 3};
        f.splitPause = milliseconds(rng() % 20);
    }
    return f;
}

// Every text a click may end with; the texts that carry the unit's reply are matched by prefix.
const QStringList kOutcomes = {
    "COMポートが開けません ...",
    "QM7 ユニット 接続エラー",
    "計測周波数の読出しエラーです ...",
    "FS表示値の読出しエラーです ...",
    "設定読出し完了 ...",
    "ＦＳ表示値が大きすぎます ...",
    "ＦＳ表示値が小さすぎます ...",
    "書込みコマンドエラー(1) ...",
    "書込みコマンドエラー(2) ...",
    "設定書き換え完了 ...",
    "コマンドエラー(1) ...",
    "ゼロ校正完了 ...",
    "荷重校正値は '６桁' にしてください ...",
    "荷重校正値が正しくありません ...",
    "校正時の荷重値はＦＳ荷重値の1/10以上にしてください ...",
    "校正時の荷重値はＦＳ荷重値を越えない値にしてください ...",
    "コマンドエラー(1) ... ",
    "荷重校正完了 ... ",
};

// The outcome a status text stands for, or empty when it is none of them.
QString outcomeOf(const QString& status) {
    for (const QString& prefix : {kConnectedBlank, kZeroFailedBlank, kLoadFailedBlank}) {
        if (status.startsWith(prefix))
            return prefix + "…";
    }
    return kOutcomes.contains(status) ? status : QString();
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

class Soak : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        qm7sim::Options options;
        options.unit.calibrationTime = 0ms;
        // On the simulator's thread, before the command is served: a fresh fault for it.
        options.onReceived = [this](const qm7sim::Received& r) {
            const std::string name = qm7sim::Model::commandName(r.line);
            sim->setFault(name, randomFault(m_rng, name));
            ++m_exchanges;
        };
        restartSim(std::move(options));
        session->setRecordPath(m_record.filePath("record.csv"));
    }

    // One click as the unit and the window saw it.
    struct Click {
        QString operation;
        std::vector<std::string> commands;
        QString status;
    };

    // Every row parses and says what its click did: the operation, the commands exactly as
    // the unit received them, the status the operation showed.
    void checkRecord(const std::vector<Click>& clicks) {
        const auto all = readRecord(m_record.filePath("record.csv"));
        ASSERT_TRUE(all) << "the record does not parse";
        // A row ahead of a change is followed by its operation's own row.
        std::vector<QMap<QString, QString>> rows;
        for (std::size_t i = 0; i < all->size(); ++i) {
            const bool ahead = all->at(i).values().contains("about to be sent");
            if (ahead) {
                ASSERT_LT(i + 1, all->size());
                EXPECT_EQ(all->at(i + 1)["operation"], all->at(i)["operation"]) << i;
            } else {
                rows.push_back(all->at(i));
            }
        }
        ASSERT_EQ(rows.size(), clicks.size());
        for (std::size_t i = 0; i < clicks.size(); ++i) {
            SCOPED_TRACE(i);
            const QMap<QString, QString>& row = rows.at(i);
            EXPECT_EQ(row["operation"], clicks[i].operation);
            EXPECT_EQ(unshowText(row["status"]), clicks[i].status);
            std::vector<std::string> commands;
            for (int n = 1; !row["command_" + QString::number(n)].isEmpty(); ++n)
                commands.push_back(
                    unshowBytes(row["command_" + QString::number(n)]).chopped(1).toStdString());
            EXPECT_EQ(commands, clicks[i].commands);
            if (HasFailure())
                return;
        }
    }

    // What the unit got in one click must be safe: a changing command right after "SON" and
    // with six digits that passed the checks.
    void checkSent(const std::vector<std::string>& sent, int fsBefore) {
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const std::string& c = sent[i];
            const std::string name = qm7sim::Model::commandName(c);
            if (!isSlow(name))
                continue;
            ASSERT_GT(i, 0u) << c;
            EXPECT_EQ(sent[i - 1], "SON") << c;
            if (name == "CZ") {
                EXPECT_EQ(c, "CZ");
                continue;
            }
            const std::string digits = c.substr(name.size());
            ASSERT_EQ(digits.size(), 6u) << c;
            ASSERT_TRUE(allDigits(digits)) << c;
            const int value = std::stoi(digits);
            if (name == "CFG") {
                EXPECT_GE(value, 1000);
                EXPECT_LE(value, 500000);
            } else {
                EXPECT_GE(value, session->FS_Value / 10) << fsBefore;
                EXPECT_LE(value, session->FS_Value);
            }
        }
    }

    // Runs operation n (0: the connection check) as its button would, and answers the
    // button's caption, which the record names it by.
    QString run(int n, const QString& fsEntry, const QString& loadEntry) {
        switch (n) {
            case 0:
                session->connectionCheck(port);
                return QStringLiteral("接続確認");
            case 1:
                session->settingsRead();
                return QStringLiteral("設定読出し");
            case 2:
                session->fsRewrite(fsEntry);
                return QStringLiteral("設定書換え");
            case 3:
                session->zeroCalibration();
                return QStringLiteral("ゼロ校正");
            default:
                session->loadCalibration(loadEntry);
                return QStringLiteral("荷重校正");
        }
    }

    std::mt19937 m_rng{20240611};  // the simulator's thread alone uses it
    std::atomic<std::size_t> m_exchanges{0};
    QTemporaryDir m_record;
};

TEST_F(Soak, RandomLineNeverCrashesHangsOrLeavesTheWindowBusy) {
    const std::size_t target = targetExchanges();
    QRandomGenerator random(7);
    const QStringList fsEntries = {"1234", "500000", "500001", "999", "abc", "", "0x3E8"};
    const QStringList loadEntries = {"5000", "1", "", "-12", "1234567", "$10", " 50"};
    std::map<QString, int> outcomes;
    std::vector<Click> clicks;
    while (m_exchanges < target) {
        const std::string set = view.set;
        ASSERT_TRUE(set == "idle" || set == "connected") << set;
        // What the idle set allows, else one of the four operations the connected set allows.
        const int operation = set == "connected" ? 1 + random.bounded(4) : 0;
        const QString fsEntry = fsEntries[random.bounded(int(fsEntries.size()))];
        // Half the time a load within the unit's present limits, so that "CL" goes out.
        const QString loadEntry = random.bounded(2)
                                      ? QString::number(sim->unit().fsValue / 2)
                                      : loadEntries[random.bounded(int(loadEntries.size()))];
        const QString statusBefore = view.status;
        const int fsBefore = session->FS_Value;
        sim->clearTranscript();
        view.boxes.clear();
        const QString name = run(operation, fsEntry, loadEntry);
        SCOPED_TRACE(view.status.toStdString());
        for (const QString& box : view.boxes) {
            EXPECT_TRUE(box == "QM7 ユニットが確認できません" || box == kEnterFsValue ||
                        box.endsWith("' は正しい整数値ではありません"))
                << box.toStdString();
        }
        // The rejected FS entry is the one outcome told by a box alone.
        const bool entryRejected = view.boxes == std::vector<QString>{kEnterFsValue};
        // That outcome writes no status, so its row holds none.
        clicks.push_back({name, sim->commands(), entryRejected ? QString() : view.status});
        const QString outcome = entryRejected ? kEnterFsValue : outcomeOf(view.status);
        if (entryRejected) {
            EXPECT_EQ(view.status, statusBefore);
        }
        ASSERT_FALSE(outcome.isEmpty()) << view.status.toStdString();
        ++outcomes[outcome];
        checkSent(sim->commands(), fsBefore);
        if (HasFailure())
            break;
    }
    checkRecord(clicks);
    std::cout << m_exchanges << " exchanges in " << clicks.size() << " clicks; outcomes:\n";
    for (const auto& [text, count] : outcomes)
        std::cout << "  " << count << "  " << text.toStdString() << '\n';
    EXPECT_GT(outcomes.size(), 15u);  // the run reached the operations, not only the check
}

}  // namespace
