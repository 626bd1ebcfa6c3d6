// FS setting rewrite against the simulated unit.
#include <QRandomGenerator>

#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"

namespace {

using namespace Want;

using Commands = std::vector<std::string>;

constexpr int kFsAtConnect = 10000;  // what the simulated unit reports before any write

class FsRewrite : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        connectUnit();
    }

    // Rewrites with text as typed, with the transcript and the boxes seen so far forgotten.
    Outcome rewrite(const QString& text) {
        sim->clearTranscript();
        view.boxes.clear();
        return session->fsRewrite(text);
    }
};

// A status of nullptr means the entry is rejected with the box and the status line stays.
struct Row {
    const char* entry;
    const QString* status;
    Commands sent;
};

TEST_F(FsRewrite, EntryIsValidatedBeforeAnythingIsSent) {
    const Row rows[] = {
        {"1000", &kRewritten, {"SON", "CFG001000"}},
        {"999", &kFsTooSmall, {}},
        {"500000", &kRewritten, {"SON", "CFG500000"}},
        {"500001", &kFsTooLarge, {}},
        {"99999", &kRewritten, {"SON", "CFG099999"}},
        {"100000", &kRewritten, {"SON", "CFG100000"}},
        {"-5", &kFsTooSmall, {}},
        {"0001000", &kRewritten, {"SON", "CFG001000"}},
        // Forms the conversion accepts: the unit still gets the value's own digits.
        {"   1000", &kRewritten, {"SON", "CFG001000"}},
        {"+50000", &kRewritten, {"SON", "CFG050000"}},
        {"$3E8", &kRewritten, {"SON", "CFG001000"}},
        {"0x7A120", &kRewritten, {"SON", "CFG500000"}},
        {"$FFFFFFFF", &kFsTooSmall, {}},  // the bit pattern of -1
        {"-2147483648", &kFsTooSmall, {}},
        {"2147483647", &kFsTooLarge, {}},
        {"", nullptr, {}},
        {"---", nullptr, {}},
        {"1000 ", nullptr, {}},
        {"１０００", nullptr, {}},
        {"2147483648", nullptr, {}},
        {"\t1000", nullptr, {}},
        {"10\x01"
         "00",
         nullptr,
         {}},
        {"+", nullptr, {}},
        {"0x", nullptr, {}},
        {"1e3", nullptr, {}},
    };
    for (const Row& row : rows) {
        const QString entry = QString::fromUtf8(row.entry);
        SCOPED_TRACE(entry.toStdString());
        view.status = QStringLiteral("(before)");
        const Outcome outcome = rewrite(entry);
        if (row.status) {
            EXPECT_EQ(view.status, *row.status);
            EXPECT_TRUE(view.boxes.empty());
        } else {
            EXPECT_EQ(view.status, "(before)");
            EXPECT_EQ(view.boxes, std::vector{kEnterFsValue});
        }
        EXPECT_EQ(outcome, row.sent.empty() ? Outcome::EntryRefused : Outcome::Done);
        EXPECT_EQ(view.set, "connected");
        EXPECT_EQ(sim->commands(), row.sent);
        EXPECT_EQ(view.fs, "010000");  // the box keeps what was typed: the session leaves it
        EXPECT_EQ(session->FS_Value, kFsAtConnect);
    }
}

TEST_F(FsRewrite, SuccessLeavesTheShownValueUntilTheNextRead) {
    rewrite(QStringLiteral("1234"));
    EXPECT_EQ(view.status, kRewritten);
    EXPECT_EQ(view.set, "connected");
    EXPECT_EQ(sim->commands(), (Commands{"SON", "CFG001234"}));
    EXPECT_EQ(sim->unit().fsValue, 1234);
    EXPECT_EQ(view.fs, "010000");
    EXPECT_EQ(session->FS_Value, kFsAtConnect);

    session->settingsRead();
    EXPECT_EQ(view.fs, "001234");
    EXPECT_EQ(session->FS_Value, 1234);
}

TEST_F(FsRewrite, ServiceOnRefusedSendsNoWrite) {
    for (const NamedFault& c : kServiceOnRefusals) {
        SCOPED_TRACE(c.name);
        connectUnit();  // the failure leaves the idle set
        sim->setFault("SON", c.fault);
        rewrite(QStringLiteral("2000"));
        EXPECT_EQ(view.status, kWriteServiceOnError);
        EXPECT_EQ(view.set, "idle");
        EXPECT_EQ(sim->commands(), (Commands{"SON"}));
        EXPECT_EQ(sim->unit().fsValue, kFsAtConnect);
        sim->clearFaults();
    }
}

TEST_F(FsRewrite, WriteRefusedLeavesIdleSetAndOpenLink) {
    sim->setFault("CFG", qm7sim::Fault{.reply = "NG"});
    rewrite(QStringLiteral("2000"));
    EXPECT_EQ(view.status, kWriteError);
    EXPECT_EQ(view.set, "idle");
    EXPECT_EQ(sim->commands(), (Commands{"SON", "CFG002000"}));
    ASSERT_NE(session->CommDriver, nullptr);
    EXPECT_TRUE(session->CommDriver->Connected());
}

// Whatever is typed, the user sees one of the operation's outcomes, the window is never left
// busy, and the unit gets either nothing or "SON" and a write of six digits within the limits.
TEST_F(FsRewrite, AnyEntryEndsInAKnownOutcome) {
    const QList<QString> statuses = {kFsTooLarge, kFsTooSmall, kRewritten, "(before)"};
    QRandomGenerator random(7);
    int written = 0;
    for (int i = 0; i < 150; ++i) {
        const QString entry = randomEntry(random, 10);
        SCOPED_TRACE(entry.toStdString());
        view.status = QStringLiteral("(before)");
        rewrite(entry);
        EXPECT_TRUE(statuses.contains(view.status)) << view.status.toStdString();
        const bool rejected = view.status == "(before)";
        EXPECT_EQ(view.boxes, rejected ? std::vector{kEnterFsValue} : std::vector<QString>{});
        EXPECT_EQ(view.set, "connected");
        const Commands sent = sim->commands();
        if (sent.empty())
            continue;
        ++written;
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], "SON");
        const std::string& write = sent[1];
        ASSERT_EQ(write.size(), 9u);
        EXPECT_EQ(write.substr(0, 3), "CFG");
        EXPECT_EQ(write.find_first_not_of("0123456789", 3), std::string::npos);
        const int value = std::stoi(write.substr(3));
        EXPECT_GE(value, 1000);
        EXPECT_LE(value, 500000);
    }
    EXPECT_GT(written, 10);  // the write road was taken, not only the rejections
}

}  // namespace
