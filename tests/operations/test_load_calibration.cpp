// Load calibration against the simulated unit.
#include <QElapsedTimer>
#include <QRandomGenerator>

#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"

namespace {

using namespace Want;

using Commands = std::vector<std::string>;

const QString kTypedFs = QStringLiteral("777");  // in the FS box, to be replaced by the read

class LoadCalibration : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        setUnit(100000, 0ms);
        connectUnit();
    }

    void setUnit(int fsValue, std::chrono::milliseconds calibrationTime) {
        qm7sim::UnitState unit = sim->unit();
        unit.fsValue = fsValue;
        unit.calibrationTime = calibrationTime;
        sim->setUnit(unit);
    }

    // Calibrates with the load value as typed, the transcript forgotten, and answers how long
    // the operation ran.
    std::chrono::milliseconds calibrate(const QString& entry) {
        view.fs = kTypedFs;
        sim->clearTranscript();
        view.boxes.clear();
        QElapsedTimer timer;
        timer.start();
        session->loadCalibration(entry);
        return std::chrono::milliseconds(timer.elapsed());
    }
};

// One click over a unit whose FS display value is fs; sent is the "CL" command, or nullptr when
// the entry must be rejected before "SON".
struct Row {
    int fs;
    const char* entry;
    const QString& status;
    const char* sent;
};

class LoadCalibrationRows : public LoadCalibration {
protected:
    void run(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            const QString entry = QString::fromUtf8(row.entry);
            SCOPED_TRACE(std::to_string(row.fs) + " / '" + row.entry + "'");
            setUnit(row.fs, 0ms);
            calibrate(entry);
            EXPECT_EQ(view.status, row.status);
            EXPECT_EQ(view.set, "connected");
            EXPECT_EQ(session->lastOperation().loadEntered, entry);
            EXPECT_EQ(view.fs, QStringLiteral("%1").arg(row.fs, 6, 10, QChar(u'0')));
            EXPECT_EQ(session->FS_Value, row.fs);
            const Commands sent = row.sent ? Commands{"D?", "SON", row.sent} : Commands{"D?"};
            EXPECT_EQ(sim->commands(), sent);
            EXPECT_TRUE(view.boxes.empty());
        }
    }
};

TEST_F(LoadCalibrationRows, WorkedExampleWithFs100000) {
    run({
        {100000, "50000", kLoadDoneBlank, "CL050000"},
        {100000, "10000", kLoadDoneBlank, "CL010000"},
        {100000, "100000", kLoadDoneBlank, "CL100000"},
        {100000, "5000", kLoadBelowTenth, nullptr},
        {100000, "9999", kLoadBelowTenth, nullptr},
        {100000, "100001", kLoadAboveFs, nullptr},
        {100000, "1234567", kLoadTooLong, nullptr},
        {100000, "12a456", kLoadNotANumber, nullptr},
        {100000, "", kLoadBelowTenth, nullptr},
    });
}

TEST_F(LoadCalibrationRows, BoundsLengthAndConversion) {
    run({
        // The lower bound discards the fraction.
        {15, "1", kLoadDoneBlank, "CL000001"},
        {15, "0", kLoadBelowTenth, nullptr},
        {15, "15", kLoadDoneBlank, "CL000015"},
        {15, "16", kLoadAboveFs, nullptr},
        {9, "", kLoadDoneBlank, "CL000000"},
        {9, "5", kLoadDoneBlank, "CL000005"},
        {9, "10", kLoadAboveFs, nullptr},
        // Length counts a full-width character twice and comes before the conversion.
        {100000, "0050000", kLoadTooLong, nullptr},
        {100000, "５００００", kLoadTooLong, nullptr},
        {100000, "５００", kLoadNotANumber, nullptr},
        // Wave dashes as Linux input methods type them: two bytes each in the code page too.
        {100000, "〜〜〜〜", kLoadTooLong, nullptr},
        {100000, "〜〜〜", kLoadNotANumber, nullptr},
        {100000, "-12", kLoadNotANumber, nullptr},    // zeros go in front of the sign
        {100000, " 5000", kLoadNotANumber, nullptr},  // a zero goes in front of the blank
        {100000, "50000 ", kLoadNotANumber, nullptr},
        {100000, "\t50000", kLoadNotANumber, nullptr},
        {100000,
         "5\x01"
         "000",
         kLoadNotANumber, nullptr},
    });
}

// Forms the conversion accepts besides plain digits: the unit gets the checked value's digits,
// never signs, prefixes or blanks.
TEST_F(LoadCalibrationRows, CommandCarriesTheCheckedValue) {
    run({
        {100000, " 50000", kLoadDoneBlank, "CL050000"},
        {1000, "   500", kLoadDoneBlank, "CL000500"},
        {1000, "  +500", kLoadDoneBlank, "CL000500"},
        {1000, "+00500", kLoadDoneBlank, "CL000500"},
        {1000, "$001F4", kLoadDoneBlank, "CL000500"},
        {1000, "0x01F4", kLoadDoneBlank, "CL000500"},
        {1000, "x001F4", kLoadDoneBlank, "CL000500"},
        {1000, "$001F5", kLoadDoneBlank, "CL000501"},
        {1000, "$00063", kLoadBelowTenth, nullptr},  // 99
        {1000, "0x03E9", kLoadAboveFs, nullptr},     // 1001
    });
}

// "D?" may answer in hex, so the FS display value can have seven digits; "CL" still carries six
// characters, and a load value that needs more is refused like an entry that is too long.
TEST_F(LoadCalibration, LoadValueOfMoreThanSixDigitsIsRefusedAsTooLong) {
    sim->setFault("D?", {.reply = "$F4240"});  // 1000000
    const struct {
        const char* entry;
        const QString& status;
        const char* sent;
    } rows[] = {
        {"$F4240", kLoadTooLong, nullptr},  // 1000000: within both limits, but seven digits
        {"$F423F", kLoadDoneBlank, "CL999999"}, {"999999", kLoadDoneBlank, "CL999999"},
        {"100000", kLoadDoneBlank, "CL100000"},  // the lower bound, 1000000 / 10
        {"99999", kLoadBelowTenth, nullptr},    {"$F4241", kLoadAboveFs, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        calibrate(QString::fromUtf8(row.entry));
        EXPECT_EQ(view.status, row.status);
        EXPECT_EQ(view.set, "connected");
        EXPECT_EQ(session->FS_Value, 1000000);
        EXPECT_EQ(view.fs, "1000000");
        const Commands sent = row.sent ? Commands{"D?", "SON", row.sent} : Commands{"D?"};
        EXPECT_EQ(sim->commands(), sent);
    }
}

TEST_F(LoadCalibration, FsReadFailureEndsBeforeTheEntry) {
    const struct {
        const char* name;
        qm7sim::Fault fault;
        std::size_t boxes;
    } cases[] = {
        {"no answer", qm7sim::Fault{.noAnswer = true}, 0},
        {"unconvertible", qm7sim::Fault{.reply = "12a456"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connectUnit();  // the failure leaves the idle set
        sim->setFault("D?", c.fault);
        calibrate(QStringLiteral("1234567"));  // would give the length text if it were read
        EXPECT_EQ(view.status, kFsReadError);
        EXPECT_EQ(view.fs, "---");
        EXPECT_EQ(session->FS_Value, 0);
        EXPECT_EQ(view.set, "idle");
        EXPECT_EQ(sim->commands(), (Commands{"D?"}));
        EXPECT_EQ(view.boxes.size(), c.boxes);
        sim->clearFaults();
    }
}

TEST_F(LoadCalibration, ServiceOnRefusedSendsNoCl) {
    for (const NamedFault& c : kServiceOnRefusals) {
        SCOPED_TRACE(c.name);
        connectUnit();
        sim->setFault("SON", c.fault);
        calibrate(QStringLiteral("50000"));
        EXPECT_EQ(view.status, kServiceOnErrorBlank);
        EXPECT_EQ(view.set, "idle");
        EXPECT_EQ(session->lastOperation().loadEntered, "50000");
        EXPECT_EQ(view.fs, "100000");
        EXPECT_EQ(sim->commands(), (Commands{"D?", "SON"}));
        sim->clearFaults();
    }
}

TEST_F(LoadCalibration, ClAnsweredNgShowsTheReply) {
    sim->setFault("CL", qm7sim::Fault{.reply = "NG"});
    calibrate(QStringLiteral("50000"));
    EXPECT_EQ(view.status, kLoadFailedBlank + "NG");
    EXPECT_EQ(view.set, "idle");
    EXPECT_EQ(session->lastOperation().loadEntered, "50000");
    EXPECT_EQ(sim->commands(), (Commands{"D?", "SON", "CL050000"}));
}

TEST_F(LoadCalibration, ClSilentFailsAfterSixSeconds) {
    sim->setFault("CL", qm7sim::Fault{.noAnswer = true});
    const auto took = calibrate(QStringLiteral("50000"));
    EXPECT_EQ(view.status, kLoadFailedBlank);
    EXPECT_EQ(view.set, "idle");
    EXPECT_EQ(session->lastOperation().loadEntered, "50000");
    EXPECT_EQ(sim->commands(), (Commands{"D?", "SON", "CL050000"}));
    EXPECT_GE(took, 6000ms);
    EXPECT_LT(took, 8000ms);
    ASSERT_NE(session->CommDriver, nullptr);
    EXPECT_TRUE(session->CommDriver->Connected());
}

TEST_F(LoadCalibration, SuccessShowsProgressDuringTheWait) {
    setUnit(100000, 300ms);  // long enough to look at the window while the unit works
    QString statusDuringWait;
    std::string setDuringWait;
    WhenProbe probe([&] { return sim->commands().size() == 3; },
                    [&] {
                        statusDuringWait = view.status;
                        setDuringWait = view.set;
                    });
    calibrate(QStringLiteral("050000"));
    ASSERT_TRUE(probe.done());
    EXPECT_EQ(statusDuringWait, kLoadStartedBlank);
    EXPECT_EQ(setDuringWait, "busy");
    EXPECT_EQ(view.status, kLoadDoneBlank);
    EXPECT_EQ(view.set, "connected");
    EXPECT_EQ(session->lastOperation().loadEntered, "050000");
    EXPECT_EQ(view.fs, "100000");
    EXPECT_EQ(sim->commands(), (Commands{"D?", "SON", "CL050000"}));
}

// Whatever is typed, the user sees one of the operation's outcomes, the window is never left
// busy, and the unit gets either nothing after "D?" or "SON" and "CL" with six digits within
// the limits of the FS display value just read.
TEST_F(LoadCalibration, AnyEntryEndsInAKnownOutcome) {
    const QList<QString> statuses = {kLoadTooLong, kLoadNotANumber, kLoadBelowTenth, kLoadAboveFs,
                                     kLoadDoneBlank};
    const int fsValues[] = {9, 15, 1000, 100000, 999999};
    QRandomGenerator random(11);
    int calibrated = 0;
    for (int i = 0; i < 200; ++i) {
        const int fs = fsValues[random.bounded(5)];
        const QString entry = randomEntry(random, 9);
        SCOPED_TRACE(std::to_string(fs) + " / '" + entry.toStdString() + "'");
        setUnit(fs, 0ms);
        calibrate(entry);
        EXPECT_TRUE(statuses.contains(view.status)) << view.status.toStdString();
        EXPECT_EQ(view.set, "connected");
        EXPECT_EQ(session->lastOperation().loadEntered, entry);
        const Commands sent = sim->commands();
        if (sent.size() == 1) {
            EXPECT_EQ(sent[0], "D?");
            continue;
        }
        ++calibrated;
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[1], "SON");
        const std::string& command = sent[2];
        ASSERT_EQ(command.size(), 8u);
        EXPECT_EQ(command.substr(0, 2), "CL");
        EXPECT_EQ(command.find_first_not_of("0123456789", 2), std::string::npos);
        const int value = std::stoi(command.substr(2));
        EXPECT_GE(value, fs / 10);
        EXPECT_LE(value, fs);
    }
    EXPECT_GT(calibrated, 10);  // the calibration road was taken, not only the rejections
}

}  // namespace
