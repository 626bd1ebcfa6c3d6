// Every exchange's time-out from below: a reply complete shortly before it runs out is taken.
// (Each operation's own tests pin the other side: a late reply is refused.)
#include <algorithm>

#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"

namespace {

using namespace Want;

// Runs five session operations against the simulated unit, each time with the reply to one command
// held back, and expects the operation to succeed all the same. A table row gives the command, the
// delay, the operation and the final status text. For each row the loop makes a new session,
// restarts the simulator, connects unless the operation is the connection check, sets the delay
// and calls run().
enum class Operation { Check, SettingsRead, FsRewrite, ZeroCalibration, LoadCalibration };

class TimeOuts : public SessionFixture {
protected:
    ::Outcome run(Operation operation) {
        switch (operation) {
            case Operation::Check:
                return session->connectionCheck(port);
            case Operation::SettingsRead:
                return session->settingsRead();
            case Operation::FsRewrite:
                return session->fsRewrite(QStringLiteral("2000"));
            case Operation::ZeroCalibration:
                return session->zeroCalibration();
            case Operation::LoadCalibration:
                return session->loadCalibration(QStringLiteral("5000"));
        }
        // Reached only by a value outside the enumerators; UnitFailed then fails the test's check
        // for Done.
        return ::Outcome::UnitFailed;
    }
};

TEST_F(TimeOuts, ReplyCompleteShortlyBeforeTheTimeOutIsTaken) {
    const QString connected = kConnectedBlank + "1.05";
    const struct {
        const char* command;
        // Before the reply's first byte; the margin leaves room for a loaded machine's scheduling
        // on both sides of the line.
        std::chrono::milliseconds delay;
        Operation operation;
        const QString& status;
    } rows[] = {
        {"?", 35ms, Operation::Check, connected},
        {"U?", 35ms, Operation::Check, connected},
        {"V?", 35ms, Operation::Check, connected},
        {"F?", 35ms, Operation::Check, connected},
        {"D?", 35ms, Operation::Check, connected},
        {"F?", 35ms, Operation::SettingsRead, kSettingsRead},
        {"D?", 35ms, Operation::SettingsRead, kSettingsRead},
        {"SON", 35ms, Operation::FsRewrite, kRewritten},
        {"CFG", 1600ms, Operation::FsRewrite, kRewritten},
        {"SON", 35ms, Operation::ZeroCalibration, kZeroDone},
        {"D?", 35ms, Operation::LoadCalibration, kLoadDoneBlank},
        {"SON", 35ms, Operation::LoadCalibration, kLoadDoneBlank},
        {"CL", 5000ms, Operation::LoadCalibration, kLoadDoneBlank},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " after " + std::to_string(row.delay.count()) +
                     " ms, operation " + std::to_string(int(row.operation)));
        session = std::make_unique<UnitSession>(view);
        restartSim({.unit = {.calibrationTime = 0ms}});
        if (row.operation != Operation::Check)
            connectUnit();
        // Clearing and delaying wait until the unit is connected: the connection check sends F?
        // and D? too, so an earlier fault would slow the connection, and its commands would
        // satisfy the search below.
        sim->clearTranscript();
        sim->setFault(row.command, {.delay = row.delay});
        EXPECT_EQ(run(row.operation), ::Outcome::Done);
        EXPECT_EQ(view.status, row.status);
        EXPECT_EQ(view.set, "connected");
        const std::vector<std::string> sent = sim->commands();
        // Matched by prefix because CFG and CL are sent with a six-digit value behind them, such
        // as CL005000 for a load of 5000. Without this check, a row whose command never went out
        // would pass with its delay unused.
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                                [&](const std::string& c) { return c.starts_with(row.command); }));
    }
}

}  // namespace
