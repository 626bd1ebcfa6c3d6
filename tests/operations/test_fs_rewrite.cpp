// FS setting rewrite against the simulated unit.
#include <QRandomGenerator>

#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"

namespace {

using namespace Want;

using Commands = std::vector<std::string>;

constexpr int kFsAtConnect = 10000;  // what the simulated unit reports before any write

class FsRewrite : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        connectUnit();
    }

    // Enters text and clicks Button1, with the transcript and the boxes seen so far forgotten.
    void rewrite(const QString& text) {
        type(form->EditFS, text);
        sim->clearTranscript();
        boxes->boxes.clear();
        click(form->Button1);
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
        form->EditStatus->setText(QStringLiteral("(before)"));
        rewrite(entry);
        if (row.status) {
            EXPECT_EQ(form->EditStatus->text(), *row.status);
            EXPECT_TRUE(boxes->boxes.empty());
        } else {
            EXPECT_EQ(form->EditStatus->text(), "(before)");
            ASSERT_EQ(boxes->boxes.size(), 1u);
            EXPECT_EQ(boxes->boxes[0].text, kEnterFsValue);
            EXPECT_EQ(boxes->boxes[0].caption, "QM7_Cal");
            EXPECT_EQ(boxes->boxes[0].icon, QMessageBox::Critical);
        }
        EXPECT_EQ(controlSet(*form), "connected");
        EXPECT_EQ(sim->commands(), row.sent);
        EXPECT_EQ(form->EditFS->text(), entry);
        EXPECT_EQ(form->FS_Value, kFsAtConnect);
    }
}

TEST_F(FsRewrite, SuccessKeepsTheTypedTextUntilTheNextRead) {
    rewrite(QStringLiteral("1234"));
    EXPECT_EQ(form->EditStatus->text(), kRewritten);
    EXPECT_EQ(controlSet(*form), "connected");
    EXPECT_EQ(sim->commands(), (Commands{"SON", "CFG001234"}));
    EXPECT_EQ(sim->unit().fsValue, 1234);
    EXPECT_EQ(form->EditFS->text(), "1234");
    EXPECT_EQ(form->FS_Value, kFsAtConnect);

    click(form->Button2);
    EXPECT_EQ(form->EditFS->text(), "001234");
    EXPECT_EQ(form->FS_Value, 1234);
}

TEST_F(FsRewrite, ServiceOnRefusedSendsNoWrite) {
    for (const NamedFault& c : kServiceOnRefusals) {
        SCOPED_TRACE(c.name);
        connectUnit();  // the failure leaves the idle set
        sim->setFault("SON", c.fault);
        rewrite(QStringLiteral("2000"));
        EXPECT_EQ(form->EditStatus->text(), kWriteServiceOnError);
        EXPECT_EQ(controlSet(*form), "idle");
        EXPECT_EQ(sim->commands(), (Commands{"SON"}));
        EXPECT_EQ(sim->unit().fsValue, kFsAtConnect);
        sim->clearFaults();
    }
}

TEST_F(FsRewrite, WriteRefusedLeavesIdleSetAndOpenLink) {
    sim->setFault("CFG", qm7sim::Fault{.reply = "NG"});
    rewrite(QStringLiteral("2000"));
    EXPECT_EQ(form->EditStatus->text(), kWriteError);
    EXPECT_EQ(controlSet(*form), "idle");
    EXPECT_EQ(sim->commands(), (Commands{"SON", "CFG002000"}));
    ASSERT_NE(CommDriver, nullptr);
    EXPECT_TRUE(CommDriver->Connected());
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
        form->EditStatus->setText(QStringLiteral("(before)"));
        rewrite(entry);
        EXPECT_TRUE(statuses.contains(form->EditStatus->text()))
            << form->EditStatus->text().toStdString();
        const bool rejected = form->EditStatus->text() == "(before)";
        EXPECT_EQ(boxes->texts(), rejected ? std::vector{kEnterFsValue} : std::vector<QString>{});
        EXPECT_EQ(controlSet(*form), "connected");
        EXPECT_EQ(form->EditFS->text(), entry);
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
