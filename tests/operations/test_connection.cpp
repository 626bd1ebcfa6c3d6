// Connection check and settings read against the simulated unit.
#include <QPointer>
#include <climits>

#include "operations/Operations.h"
#include "tests/harness/Fixtures.h"

namespace {

using Commands = std::vector<std::string>;
using qm7sim::Fault;

const QString kPortLabel = "COM3 /38.4k baud";

class ConnectionCheck : public WindowFixture {};

TEST(sixDigitForm, PadsInFrontAndNeverCuts) {
    const struct {
        int value;
        const char* text;
    } cases[] = {{0, "000000"},        {1234, "001234"},        {123456, "123456"},
                 {1234567, "1234567"}, {-12, "000-12"},         {-99999, "-99999"},
                 {-100000, "-100000"}, {INT_MIN, "-2147483648"}};
    for (const auto& c : cases)
        EXPECT_EQ(sixDigitForm(c.value), QLatin1String(c.text)) << c.value;
}

TEST_F(ConnectionCheck, SuccessShowsVersionPortFrequencyAndFsValue) {
    qm7sim::UnitState unit;
    unit.version = "2.13";
    unit.frequency = "40";
    unit.fsValue = 1000;
    sim->setUnit(unit);
    click(form->CheckBtn);
    EXPECT_EQ(form->EditStatus->text(), "QM7 ユニット接続確認できました : 2.13");
    EXPECT_EQ(form->EditCom->text(), kPortLabel);
    EXPECT_EQ(form->EditSPS->text(), "40");
    EXPECT_EQ(form->EditFS->text(), "001000");
    EXPECT_EQ(form->FS_Value, 1000);
    EXPECT_EQ(controlSet(*form), "connected");
    ASSERT_NE(CommDriver, nullptr);
    EXPECT_TRUE(CommDriver->Connected());
    EXPECT_EQ(sim->commands(), (Commands{"?", "U?", "V?", "F?", "D?"}));
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(ConnectionCheck, EveryFailureEndsIdleWithItsTextsAndSendsNothingAfterIt) {
    struct Row {
        const char* what;
        int port;
        const char* faultOn;
        Fault fault;
        QString status;
        std::vector<QString> boxTexts;
        bool linkOpen;
        QString com, sps, fs;
        Commands received;
    };
    const std::vector<QString> notConfirmed = {"QM7 ユニットが確認できません"};
    const Row rows[] = {
        {"port not opened",
         5,
         "",
         {},
         "COMポートが開けません ...",
         {},
         false,
         "---",
         "---",
         "---",
         {}},
        {"no OK to ?",
         3,
         "?",
         {.noAnswer = true},
         "QM7 ユニット 接続エラー",
         notConfirmed,
         false,
         kPortLabel,
         "---",
         "---",
         {"?"}},
        {"wrong model",
         3,
         "U?",
         {.reply = "QM8"},
         "QM7 ユニット 接続エラー",
         notConfirmed,
         false,
         kPortLabel,
         "---",
         "---",
         {"?", "U?"}},
        {"short V? reply",
         3,
         "V?",
         {.reply = "1.0"},
         "QM7 ユニット 接続エラー",
         notConfirmed,
         false,
         kPortLabel,
         "---",
         "---",
         {"?", "U?", "V?"}},
        {"F? failed",
         3,
         "F?",
         {.noAnswer = true},
         "計測周波数の読出しエラーです ...",
         {},
         true,
         kPortLabel,
         "---",
         "---",
         {"?", "U?", "V?", "F?"}},
        {"D? failed",
         3,
         "D?",
         {.noAnswer = true},
         "FS表示値の読出しエラーです ...",
         {},
         true,
         kPortLabel,
         "10",
         "---",
         {"?", "U?", "V?", "F?", "D?"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        form = std::make_unique<TFormMain>();
        form->show();
        boxes->boxes.clear();
        sim->clearFaults();
        sim->clearTranscript();
        if (*row.faultOn)
            sim->setFault(row.faultOn, row.fault);
        form->ComboBox1->setCurrentIndex(row.port - 1);
        click(form->CheckBtn);
        EXPECT_EQ(form->EditStatus->text(), row.status);
        EXPECT_EQ(boxes->texts(), row.boxTexts);
        for (const SeenBox& box : boxes->boxes)
            EXPECT_EQ(box.caption, "QM7_Cal");
        EXPECT_EQ(CommDriver != nullptr, row.linkOpen);
        if (CommDriver) {
            EXPECT_TRUE(CommDriver->Connected());
        }
        EXPECT_EQ(form->EditCom->text(), row.com);
        EXPECT_EQ(form->EditSPS->text(), row.sps);
        EXPECT_EQ(form->EditFS->text(), row.fs);
        EXPECT_EQ(form->FS_Value, 0);
        EXPECT_EQ(controlSet(*form), "idle");
        EXPECT_EQ(sim->commands(), row.received);
    }
}

TEST_F(ConnectionCheck, FailedFrequencyReadKeepsTheEarlierFsValue) {
    connectUnit();
    form->Enable_Buttons_one();
    sim->setFault("F?", {.noAnswer = true});
    click(form->CheckBtn);
    EXPECT_EQ(form->EditSPS->text(), "---");
    EXPECT_EQ(form->EditFS->text(), "010000");
    EXPECT_EQ(form->FS_Value, 10000);
}

TEST_F(ConnectionCheck, ASecondCheckClosesTheOldLinkBeforeOpeningTheSamePort) {
    connectUnit();
    QPointer<TCommPortDriver> first = CommDriver;
    form->Enable_Buttons_one();  // as after a failed read
    click(form->CheckBtn);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(controlSet(*form), "connected");
    EXPECT_EQ(sim->commands(), (Commands{"?", "U?", "V?", "F?", "D?"}));
}

// The unit not confirmed: status text, then the link closed, then the box, and only after the box
// is answered the idle set.
TEST_F(ConnectionCheck, FailureShowsStatusClosesTheLinkThenTheBoxThenTheIdleSet) {
    struct AtBox {
        QString status;
        bool linkClosed = false;
        bool portFree = false;  // another program could open the port now
        std::string set;
    } atBox;
    boxes->onOpen = [&](const QMessageBox&) {
        atBox.status = form->EditStatus->text();
        atBox.linkClosed = CommDriver == nullptr;
        TCommPortDriver other(nullptr);
        other.setPort(port);
        atBox.portFree = other.Connect();
        atBox.set = controlSet(*form);
    };
    sim->setFault("U?", {.reply = "QM8"});
    click(form->CheckBtn);
    ASSERT_EQ(boxes->texts(), std::vector<QString>{"QM7 ユニットが確認できません"});
    EXPECT_EQ(atBox.status, "QM7 ユニット 接続エラー");
    EXPECT_TRUE(atBox.linkClosed);
    EXPECT_TRUE(atBox.portFree);
    EXPECT_EQ(atBox.set, "busy");
    EXPECT_EQ(controlSet(*form), "idle");
}

// "Unchanged" must differ from "reset": the port display holds the first check's port when a
// check of another port fails to open it.
TEST_F(ConnectionCheck, PortThatFailsToOpenLeavesThePortDisplayAsItWas) {
    connectUnit();
    sim->setFault("F?", {.noAnswer = true});
    click(form->Button2);  // a failed read: idle set, link open
    ASSERT_EQ(controlSet(*form), "idle");
    ASSERT_EQ(form->EditCom->text(), kPortLabel);
    form->ComboBox1->setCurrentIndex(5 - 1);  // COM5: no such port
    click(form->CheckBtn);
    EXPECT_EQ(form->EditStatus->text(), "COMポートが開けません ...");
    EXPECT_EQ(form->EditCom->text(), kPortLabel);
    EXPECT_EQ(CommDriver, nullptr);
    EXPECT_EQ(controlSet(*form), "idle");
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(ConnectionCheck, PortsAreNumberedByTheirPlaceInTheList) {
    for (int p : {1, 10}) {
        port = p;
        qm7sim::linkPort(configHome->path().toStdString(), "COM" + std::to_string(p),
                         sim->devicePath());
        form->Enable_Buttons_one();
        form->ComboBox1->setCurrentIndex(p - 1);
        click(form->CheckBtn);
        EXPECT_EQ(form->EditCom->text(), QStringLiteral("COM%1 /38.4k baud").arg(p));
        EXPECT_EQ(controlSet(*form), "connected");
    }
    form->Enable_Buttons_one();
    form->ComboBox1->setCurrentIndex(20);  // the empty entry: port 21, not linked
    click(form->CheckBtn);
    EXPECT_EQ(form->ComPortName, "COM21");
    EXPECT_EQ(form->EditStatus->text(), "COMポートが開けません ...");
}

TEST_F(ConnectionCheck, FsRepliesAreShownInSixDigitForm) {
    struct Case {
        const char* reply;
        int value;
        const char* shown;
    };
    for (const Case& c : {Case{"001000", 1000, "001000"}, Case{"000000", 0, "000000"},
                          Case{"999999", 999999, "999999"}, Case{"-00012", -12, "000-12"}}) {
        SCOPED_TRACE(c.reply);
        sim->setFault("D?", {.reply = c.reply});
        form->Enable_Buttons_one();
        click(form->CheckBtn);
        EXPECT_EQ(form->FS_Value, c.value);
        EXPECT_EQ(form->EditFS->text(), c.shown);
        EXPECT_EQ(controlSet(*form), "connected");
    }
}

// A reply of the right length that is no number is shown, then ends like a failed read.
TEST_F(ConnectionCheck, UnconvertibleFsReplyIsShownAndEndsAsAFailedRead) {
    for (const std::string& reply : {std::string("12a456"), std::string("00\0"
                                                                        "100",
                                                                        6)}) {
        SCOPED_TRACE(reply);
        boxes->boxes.clear();
        sim->setFault("D?", {.reply = reply});
        form->Enable_Buttons_one();
        click(form->CheckBtn);
        ASSERT_EQ(boxes->boxes.size(), 1u);
        EXPECT_EQ(boxes->boxes[0].caption, "QM7_Cal");
        EXPECT_EQ(boxes->boxes[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(boxes->boxes[0].text.startsWith("'" + QString::fromLatin1(reply.substr(0, 2))));
        EXPECT_EQ(form->EditStatus->text(), "FS表示値の読出しエラーです ...");
        EXPECT_EQ(form->EditFS->text(), "---");
        EXPECT_EQ(form->FS_Value, 0);
        EXPECT_EQ(controlSet(*form), "idle");
        ASSERT_NE(CommDriver, nullptr);
        EXPECT_TRUE(CommDriver->Connected());
    }
    EXPECT_EQ(boxes->texts().size(), 1u);
}

TEST_F(ConnectionCheck, RepliesThatAreNotAsciiAreShownAsShiftJis) {
    sim->setFault("V?", {.reply = "\x82\xa0\x82\xa2"});  // あい
    sim->setFault("F?", {.reply = "\xb1\xb2"});          // ｱｲ
    click(form->CheckBtn);
    EXPECT_EQ(form->EditStatus->text(), "QM7 ユニット接続確認できました : あい");
    EXPECT_EQ(form->EditSPS->text(), "ｱｲ");
}

TEST_F(ConnectionCheck, TextTypedIntoTheStatusAndPortBoxesIsReplaced) {
    type(form->EditStatus, "hello");
    type(form->EditCom, "COM9");
    click(form->CheckBtn);
    EXPECT_EQ(form->EditStatus->text(), "QM7 ユニット接続確認できました : 1.05");
    EXPECT_EQ(form->EditCom->text(), kPortLabel);
    EXPECT_EQ(sim->commands().size(), 5u);
}

class SettingsRead : public WindowFixture {};

TEST_F(SettingsRead, ReadsFrequencyAndFsValueAgain) {
    connectUnit();
    qm7sim::UnitState unit = sim->unit();
    unit.frequency = "80";
    unit.fsValue = 2345;
    sim->setUnit(unit);
    click(form->Button2);
    EXPECT_EQ(form->EditStatus->text(), "設定読出し完了 ...");
    EXPECT_EQ(form->EditSPS->text(), "80");
    EXPECT_EQ(form->EditFS->text(), "002345");
    EXPECT_EQ(form->FS_Value, 2345);
    EXPECT_EQ(controlSet(*form), "connected");
    EXPECT_EQ(sim->commands(), (Commands{"F?", "D?"}));
}

TEST_F(SettingsRead, FailuresEndIdleWithTheLinkOpen) {
    struct Row {
        const char* what;
        std::vector<std::string> silent;
        QString status, sps, fs;
        int fsValue;
        Commands received;
    };
    const Row rows[] = {
        {"F? failed", {"F?"}, "計測周波数の読出しエラーです ...", "---", "010000", 10000, {"F?"}},
        {"D? failed", {"D?"}, "FS表示値の読出しエラーです ...", "10", "---", 0, {"F?", "D?"}},
        {"unit silent",
         {"F?", "D?", "?"},
         "計測周波数の読出しエラーです ...",
         "---",
         "010000",
         10000,
         {"F?"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim->clearFaults();
        form->Enable_Buttons_one();
        connectUnit();
        for (const std::string& command : row.silent)
            sim->setFault(command, {.noAnswer = true});
        click(form->Button2);
        EXPECT_EQ(form->EditStatus->text(), row.status);
        EXPECT_EQ(form->EditSPS->text(), row.sps);
        EXPECT_EQ(form->EditFS->text(), row.fs);
        EXPECT_EQ(form->FS_Value, row.fsValue);
        EXPECT_EQ(controlSet(*form), "idle");
        ASSERT_NE(CommDriver, nullptr);
        EXPECT_TRUE(CommDriver->Connected());
        EXPECT_EQ(sim->commands(), row.received);
        EXPECT_TRUE(boxes->boxes.empty());
    }
}

TEST_F(SettingsRead, UnconvertibleFsReplyIsShownAndEndsAsAFailedRead) {
    connectUnit();
    sim->setFault("D?", {.reply = "--1-2-"});
    click(form->Button2);
    ASSERT_EQ(boxes->texts().size(), 1u);
    EXPECT_TRUE(boxes->texts()[0].contains("--1-2-"));
    EXPECT_EQ(form->EditStatus->text(), "FS表示値の読出しエラーです ...");
    EXPECT_EQ(form->EditFS->text(), "---");
    EXPECT_EQ(form->FS_Value, 0);
    EXPECT_EQ(controlSet(*form), "idle");
}

}  // namespace
