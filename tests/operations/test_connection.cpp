// Connection check and settings read against the simulated unit.
#include <QPointer>
#include <climits>

#include "session/DisplayForms.h"
#include "tests/harness/Fixtures.h"

namespace {

using Commands = std::vector<std::string>;
using qm7sim::Fault;

// The text expected in the port display once the default port is open. Table rows that pass port 3
// directly expect the same label.
const QString kPortLabel = "COM3 /38.4k baud";

// The tests below run a check through the session, then compare what the view recorded, the
// session's own fields and the commands that reached the simulated unit.
class ConnectionCheck : public SessionFixture {};

// Zeros go in front of the whole text, sign included: -12 has three characters, so three zeros
// precede it and give "000-12". -99999 already fills six characters, and longer values such as
// 1234567 come out whole.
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
    // These three values differ from what the simulated unit reports by default, so the displays
    // can match only if they were filled from the replies.
    unit.version = "2.13";
    unit.frequency = "40";
    unit.fsValue = 1000;
    sim->setUnit(unit);
    session->connectionCheck(port);
    EXPECT_EQ(view.status, "QM7 ユニット接続確認できました : 2.13");
    EXPECT_EQ(view.port, kPortLabel);
    EXPECT_EQ(view.frequency, "40");
    EXPECT_EQ(view.fs, "001000");
    EXPECT_EQ(session->FS_Value, 1000);
    EXPECT_EQ(view.set, "connected");
    ASSERT_NE(session->CommDriver, nullptr);
    EXPECT_TRUE(session->CommDriver->Connected());
    // The order matters: the unit is confirmed with "?", "U?" and "V?" before its frequency and FS
    // value are read.
    EXPECT_EQ(sim->commands(), (Commands{"?", "U?", "V?", "F?", "D?"}));
    EXPECT_TRUE(view.boxes.empty());
}

// The rows fail one step later each time, so the list of received commands grows by one from row
// to row and ends with the command that failed.
TEST_F(ConnectionCheck, EveryFailureEndsIdleWithItsTextsAndSendsNothingAfterIt) {
    struct Row {
        const char* what;
        int port;
        const char* faultOn;
        Fault fault;
        QString status;
        std::vector<QString> boxTexts;
        // A failure up to "V?" drops the link, while a failed "F?" or "D?" leaves it open, because
        // the unit itself has been confirmed by then.
        bool linkOpen;
        // Expected port, frequency and FS displays. "---" marks a value the check never got to
        // show: with "D?" failing, the frequency already reads "10" but the FS value does not.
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
        // View, session, faults and transcript all start afresh, otherwise texts, an open link or
        // commands from the previous row would leak into this one.
        view = {};
        session = std::make_unique<UnitSession>(view);
        sim->clearFaults();
        sim->clearTranscript();
        // An empty name means no fault is set; the first row fails through its port number alone.
        if (*row.faultOn)
            sim->setFault(row.faultOn, row.fault);
        session->connectionCheck(row.port);
        EXPECT_EQ(view.status, row.status);
        EXPECT_EQ(view.boxes, row.boxTexts);
        EXPECT_EQ(session->CommDriver != nullptr, row.linkOpen);
        if (session->CommDriver) {
            EXPECT_TRUE(session->CommDriver->Connected());
        }
        EXPECT_EQ(view.port, row.com);
        EXPECT_EQ(view.frequency, row.sps);
        EXPECT_EQ(view.fs, row.fs);
        // The session is new in each row and no row gets a usable "D?" reply, so the value stays
        // at zero.
        EXPECT_EQ(session->FS_Value, 0);
        EXPECT_EQ(view.set, "idle");
        EXPECT_EQ(sim->commands(), row.received);
    }
}

// The check stops at "F?" and never reaches "D?", so the 10000 read by the first connection
// survives both on display and in the session. A failing "D?" would have reset them.
TEST_F(ConnectionCheck, FailedFrequencyReadKeepsTheEarlierFsValue) {
    connectUnit();
    sim->setFault("F?", {.noAnswer = true});
    session->connectionCheck(port);
    EXPECT_EQ(view.frequency, "---");
    EXPECT_EQ(view.fs, "010000");
    EXPECT_EQ(session->FS_Value, 10000);
}

TEST_F(ConnectionCheck, ASecondCheckClosesTheOldLinkBeforeOpeningTheSamePort) {
    connectUnit();
    // QPointer turns null when the driver object is destroyed. A raw pointer would dangle, and
    // comparing addresses would prove little, since the new driver could be allocated at the old
    // address.
    QPointer<TCommPortDriver> first = session->CommDriver;
    session->connectionCheck(port);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(view.set, "connected");
    EXPECT_EQ(sim->commands(), (Commands{"?", "U?", "V?", "F?", "D?"}));
}

// The unit not confirmed: status text, then the link closed, then the box, and only after the box
// is answered the idle set.
TEST_F(ConnectionCheck, FailureShowsStatusClosesTheLinkThenTheBoxThenTheIdleSet) {
    // Samples the link from inside the box call, the one moment when the state between closing the
    // link and setting idle can be seen.
    struct AtBox : RecordingView {
        bool linkClosed = false;
        bool portFree = false;  // another program could open the port now
        UnitSession* session = nullptr;
        int port = 0;
        void showBox(const QString& text) override {
            // The base call keeps the box in the recorded steps, which are compared as a whole
            // afterwards.
            RecordingView::showBox(text);
            linkClosed = session->CommDriver == nullptr;
            TCommPortDriver other(nullptr);
            other.setPort(port);
            portFree = other.Connect();
        }
    } atBox;
    session = std::make_unique<UnitSession>(atBox);
    // The session needs the view to be constructed, so the view gets its pointer to the session
    // only afterwards, and before the check that can raise the box.
    atBox.session = session.get();
    atBox.port = port;
    sim->setFault("U?", {.reply = "QM8"});
    EXPECT_EQ(session->connectionCheck(port), Outcome::UnitFailed);
    EXPECT_EQ(atBox.steps,
              (std::vector<std::string>{"set busy", "port " + kPortLabel.toStdString(),
                                        "status QM7 ユニット 接続エラー",
                                        "box QM7 ユニットが確認できません", "set idle"}));
    EXPECT_TRUE(atBox.linkClosed);
    EXPECT_TRUE(atBox.portFree);
    // The session refers to the local view, which dies at the end of this test, before the
    // fixture's members do. Ending the session here keeps it from outliving its view.
    session.reset();
}

// "Unchanged" must differ from "reset": the port display holds the first check's port when a
// check of another port fails to open it.
TEST_F(ConnectionCheck, PortThatFailsToOpenLeavesThePortDisplayAsItWas) {
    connectUnit();
    sim->setFault("F?", {.noAnswer = true});
    session->settingsRead();  // a failed read: idle set, link open
    ASSERT_EQ(view.set, "idle");
    ASSERT_EQ(view.port, kPortLabel);
    EXPECT_EQ(session->connectionCheck(5), Outcome::PortNotOpened);  // COM5: no such port
    EXPECT_EQ(view.status, "COMポートが開けません ...");
    EXPECT_EQ(view.port, kPortLabel);
    // The earlier link is gone even though no new one could be opened: the old one is not
    // restored.
    EXPECT_EQ(session->CommDriver, nullptr);
    EXPECT_EQ(view.set, "idle");
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(ConnectionCheck, PortsAreNumberedByTheirPlaceInTheList) {
    // The number is used as it stands, without an offset: 1 opens COM1 and 10 opens COM10, which
    // also covers a two-digit name.
    for (int p : {1, 10}) {
        port = p;
        qm7sim::linkPort(configHome->path().toStdString(), "COM" + std::to_string(p),
                         sim->devicePath());
        session->connectionCheck(p);
        EXPECT_EQ(view.port, QStringLiteral("COM%1 /38.4k baud").arg(p));
        EXPECT_EQ(view.set, "connected");
    }
    session->connectionCheck(21);  // the empty entry of the window's list, not linked
    // The name is set even when opening fails.
    EXPECT_EQ(session->ComPortName, "COM21");
    EXPECT_EQ(view.status, "COMポートが開けません ...");
}

TEST_F(ConnectionCheck, FsRepliesAreShownInSixDigitForm) {
    struct Case {
        const char* reply;
        int value;
        const char* shown;
    };
    // The display is formed from the converted number and is no echo of the reply: "-00012"
    // becomes -12 and is shown as "000-12". A reply of zero is a valid reading and ends connected,
    // unlike a failed read, which also leaves FS_Value at 0.
    for (const Case& c : {Case{"001000", 1000, "001000"}, Case{"000000", 0, "000000"},
                          Case{"999999", 999999, "999999"}, Case{"-00012", -12, "000-12"}}) {
        SCOPED_TRACE(c.reply);
        sim->setFault("D?", {.reply = c.reply});
        session->connectionCheck(port);
        EXPECT_EQ(session->FS_Value, c.value);
        EXPECT_EQ(view.fs, c.shown);
        EXPECT_EQ(view.set, "connected");
    }
}

// A reply of the right length that is no number is shown, then ends like a failed read.
TEST_F(ConnectionCheck, UnconvertibleFsReplyIsShownAndEndsAsAFailedRead) {
    // The second reply has a NUL as its third byte, so the length 6 must be given or the string
    // would end there. The literal is split because "\0" followed directly by "10" would be read
    // as a single octal escape.
    for (const std::string& reply : {std::string("12a456"), std::string("00\0"
                                                                        "100",
                                                                        6)}) {
        SCOPED_TRACE(reply);
        // The view is kept across both replies, so the box of the first has to go before the count
        // of one can hold for the second.
        view.boxes.clear();
        sim->setFault("D?", {.reply = reply});
        session->connectionCheck(port);
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_TRUE(view.boxes[0].startsWith("'" + QString::fromLatin1(reply.substr(0, 2))));
        EXPECT_EQ(view.status, "FS表示値の読出しエラーです ...");
        EXPECT_EQ(view.fs, "---");
        EXPECT_EQ(session->FS_Value, 0);
        EXPECT_EQ(view.set, "idle");
        ASSERT_NE(session->CommDriver, nullptr);
        EXPECT_TRUE(session->CommDriver->Connected());
    }
    EXPECT_EQ(view.boxes.size(), 1u);
}

TEST_F(ConnectionCheck, RepliesThatAreNotAsciiAreShownAsShiftJis) {
    // Lengths count in bytes, not characters: two double-byte characters fill the four bytes of a
    // version such as "1.05", and two single-byte katakana fill the two bytes of a frequency such
    // as "10".
    sim->setFault("V?", {.reply = "\x82\xa0\x82\xa2"});  // あい
    sim->setFault("F?", {.reply = "\xb1\xb2"});          // ｱｲ
    session->connectionCheck(port);
    EXPECT_EQ(view.status, "QM7 ユニット接続確認できました : あい");
    EXPECT_EQ(view.frequency, "ｱｲ");
}

class SettingsRead : public SessionFixture {};

TEST_F(SettingsRead, ReadsFrequencyAndFsValueAgain) {
    connectUnit();
    // Starting from the current state changes just the two settings and leaves the rest of the
    // unit as it was when connected.
    qm7sim::UnitState unit = sim->unit();
    unit.frequency = "80";
    unit.fsValue = 2345;
    sim->setUnit(unit);
    session->settingsRead();
    EXPECT_EQ(view.status, "設定読出し完了 ...");
    EXPECT_EQ(view.frequency, "80");
    EXPECT_EQ(view.fs, "002345");
    EXPECT_EQ(session->FS_Value, 2345);
    EXPECT_EQ(view.set, "connected");
    // A read goes straight to the two queries over the open link, without confirming the unit
    // again.
    EXPECT_EQ(sim->commands(), (Commands{"F?", "D?"}));
}

TEST_F(SettingsRead, FailuresEndIdleWithTheLinkOpen) {
    struct Row {
        const char* what;
        // Commands the unit leaves unanswered. The last row silences "?" as well, yet expects the
        // same result as the first, since the read ends at "F?" and does not probe the unit.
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
        // Faults must be cleared before connecting, or those of the previous row would spoil the
        // connection. Connecting again also brings the FS value back to 10000 after the "D?" row
        // has left it at 0.
        sim->clearFaults();
        connectUnit();
        for (const std::string& command : row.silent)
            sim->setFault(command, {.noAnswer = true});
        session->settingsRead();
        EXPECT_EQ(view.status, row.status);
        EXPECT_EQ(view.frequency, row.sps);
        EXPECT_EQ(view.fs, row.fs);
        EXPECT_EQ(session->FS_Value, row.fsValue);
        EXPECT_EQ(view.set, "idle");
        ASSERT_NE(session->CommDriver, nullptr);
        EXPECT_TRUE(session->CommDriver->Connected());
        EXPECT_EQ(sim->commands(), row.received);
        EXPECT_TRUE(view.boxes.empty());
    }
}

TEST_F(SettingsRead, UnconvertibleFsReplyIsShownAndEndsAsAFailedRead) {
    connectUnit();
    // Six characters, so the reply passes as complete and fails only when converted to a number.
    // That is why a box quotes it, whereas an unanswered "D?" shows none.
    sim->setFault("D?", {.reply = "--1-2-"});
    session->settingsRead();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_TRUE(view.boxes[0].contains("--1-2-"));
    EXPECT_EQ(view.status, "FS表示値の読出しエラーです ...");
    EXPECT_EQ(view.fs, "---");
    EXPECT_EQ(session->FS_Value, 0);
    EXPECT_EQ(view.set, "idle");
}

}  // namespace
