// Zero calibration against the simulated unit.
#include <QElapsedTimer>

#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"

namespace {

using namespace Want;

using Commands = std::vector<std::string>;

// Runs the session's zero calibration over a simulated unit and checks the status text, the
// window's set and the exact commands received. Each test first prepares a fault or a calibration
// time in the simulator, then calls calibrate() and compares. Success means "SON" followed by "CZ"
// and ends in the connected set; a failure at either command ends in the idle set, so looping
// tests reconnect for every case and clear the fault after it.
class ZeroCalibration : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        qm7sim::UnitState unit;
        unit.calibrationTime = 0ms;
        sim->setUnit(unit);
        connectUnit();
    }

    // Clicks Cal_Zero_Btn and answers how long the handler ran.
    std::chrono::milliseconds calibrate() {
        QElapsedTimer timer;
        timer.start();
        session->zeroCalibration();
        return std::chrono::milliseconds(timer.elapsed());
    }
};

TEST_F(ZeroCalibration, ServiceOnRefusedSendsNoCz) {
    for (const NamedFault& c : kServiceOnRefusals) {
        SCOPED_TRACE(c.name);
        connectUnit();  // the failure leaves the idle set
        sim->setFault("SON", c.fault);
        const auto took = calibrate();
        EXPECT_EQ(view.status, kServiceOnError);
        EXPECT_EQ(view.set, "idle");
        // calibrate() does not clear the transcript, so this exact list also relies on
        // connectUnit() leaving it empty.
        EXPECT_EQ(sim->commands(), (Commands{"SON"}));
        ASSERT_NE(session->CommDriver, nullptr);
        EXPECT_TRUE(session->CommDriver->Connected());
        if (c.fault.noAnswer) {
            EXPECT_GE(took, 50ms);  // the whole wait for "OK" is given
            EXPECT_LT(took, 1000ms);
        }
        sim->clearFaults();
    }
}

TEST_F(ZeroCalibration, OkAfterFiveSecondsSucceeds) {
    qm7sim::UnitState unit = sim->unit();
    // Five seconds stays under the six that SilenceFailsAfterSixSeconds measures, so the answer
    // still counts.
    unit.calibrationTime = 5000ms;
    sim->setUnit(unit);
    QString statusDuringWait;
    std::string setDuringWait;
    // Two commands mean the unit already has "CZ" and is working on it, which is when the busy
    // window can be seen.
    WhenProbe probe([&] { return sim->commands().size() == 2; },
                    [&] {
                        statusDuringWait = view.status;
                        setDuringWait = view.set;
                    });
    const auto took = calibrate();
    ASSERT_TRUE(probe.done());
    EXPECT_EQ(statusDuringWait, kZeroStartedBlank);
    EXPECT_EQ(setDuringWait, "busy");
    EXPECT_GE(took, 5000ms);
    EXPECT_EQ(view.status, kZeroDone);
    EXPECT_EQ(view.set, "connected");
    EXPECT_EQ(sim->commands(), (Commands{"SON", "CZ"}));
}

// The unit's reply is shown behind the message's final blank, cut at a NUL as the link hands
// it back.
TEST_F(ZeroCalibration, ReplyOtherThanOkIsShown) {
    // The explicit length 2 keeps the NUL in the string; a plain "\0K" literal would end up empty.
    const struct {
        std::string reply;
        QString status;
    } cases[] = {
        {"NG", kZeroFailedBlank + "NG"},
        {"ok", kZeroFailedBlank + "ok"},
        {"E1", kZeroFailedBlank + "E1"},
        {std::string("\0K", 2), kZeroFailedBlank},
        {std::string("N\0", 2), kZeroFailedBlank + "N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        connectUnit();
        sim->setFault("CZ", qm7sim::Fault{.reply = c.reply});
        calibrate();
        EXPECT_EQ(view.status, c.status);
        EXPECT_EQ(view.set, "idle");
        EXPECT_EQ(sim->commands(), (Commands{"SON", "CZ"}));
        sim->clearFaults();
    }
}

TEST_F(ZeroCalibration, SilenceFailsAfterSixSeconds) {
    sim->setFault("CZ", qm7sim::Fault{.noAnswer = true});
    const auto took = calibrate();
    EXPECT_EQ(view.status, kZeroFailedBlank);
    EXPECT_EQ(view.set, "idle");
    EXPECT_EQ(sim->commands(), (Commands{"SON", "CZ"}));
    EXPECT_GE(took, 6000ms);
    EXPECT_LT(took, 8000ms);
    // The time-out idles the window but leaves the port open.
    ASSERT_NE(session->CommDriver, nullptr);
    EXPECT_TRUE(session->CommDriver->Connected());
}

}  // namespace
