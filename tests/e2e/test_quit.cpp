// Quitting: 終了 and the desktop's close request, before a connection, with the port open, during
// each operation's wait and while a box is open. The window in the tests' own process against the
// simulated unit, and the real binary on a private X server clicked through it.
// (What the record says of an operation ended by 終了: tests/record/test_record.cpp.)
#include <QElapsedTimer>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>

#include "tests/e2e/Boxes.h"
#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"
#include "tests/harness/RecordReader.h"

namespace {

class Window : public WindowFixture {};

TEST_F(Window, QuitWithoutAComponentOnlyCloses) {
    click(form->QuitBtn);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->session.CommDriver, nullptr);
}

TEST_F(Window, QuitWithAnOpenPortDisconnectsAndShutdownDestroysTheComponent) {
    connectUnit();
    QPointer<TCommPortDriver> driver = form->session.CommDriver;
    click(form->QuitBtn);
    EXPECT_FALSE(form->isVisible());
    ASSERT_FALSE(driver.isNull());
    EXPECT_FALSE(driver->Connected());
    form.reset();
    EXPECT_TRUE(driver.isNull());  // destroyed with the window's session
}

TEST_F(Window, QuitDuringALongWaitEndsItAtOnceAndTheHandlerFinishesItsFailurePath) {
    connectUnit();
    sim->setFault("CZ", {.noAnswer = true});
    QElapsedTimer clock;
    WhenProbe quit([&] { return sim->commands().size() == 2; },  // "SON", "CZ"
                   [&] {
                       clock.start();
                       click(form->QuitBtn);
                   });
    click(form->Cal_Zero_Btn);
    ASSERT_TRUE(quit.done());
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(form->EditStatus->text(), "ゼロ校正エラー ... ");
    EXPECT_EQ(controlSet(*form), "idle");
    EXPECT_FALSE(form->isVisible());
}

// 終了 in the wait of each operation: the wait ends at once, the handler takes that exchange's
// failure path (its box, if any, is not shown: the program is ending) and nothing more is sent.
TEST_F(Window, QuitDuringTheWaitOfEachOperationEndsItsFailurePathAndSendsNothingMore) {
    const struct {
        const char* name;
        const char* waitOn;
        qm7sim::Fault fault;  // an answer that would come in time, had 終了 not been clicked
        TButton* TFormMain::*button;
        TEdit* TFormMain::*entry;
        const char* value;
        std::vector<std::string> sent;
        const QString& status;
    } cases[] = {
        {"connection check",
         "?",
         {.delay = 45ms},
         &TFormMain::CheckBtn,
         nullptr,
         "",
         {"?"},
         Want::kUnitError},
        {"settings read",
         "F?",
         {.delay = 45ms},
         &TFormMain::Button2,
         nullptr,
         "",
         {"F?"},
         Want::kFrequencyReadError},
        {"FS rewrite",
         "CFG",
         {.delay = 1500ms},
         &TFormMain::Button1,
         &TFormMain::EditFS,
         "2000",
         {"SON", "CFG002000"},
         Want::kWriteError},
        {"load calibration",
         "CL",
         {.delay = 4000ms},
         &TFormMain::CalBtn,
         &TFormMain::Edit1,
         "5000",
         {"D?", "SON", "CL005000"},
         Want::kLoadFailedBlank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TFormMain>();
        form->show();
        restartSim({});  // a fresh unit: the last one may still be busy with a late answer
        if (c.button != &TFormMain::CheckBtn)
            connectUnit();
        if (c.entry)
            type(form.get()->*c.entry, c.value);
        sim->clearTranscript();
        boxes->boxes.clear();
        sim->setFault(c.waitOn, c.fault);
        QElapsedTimer sinceQuit;
        WhenProbe quit([&] { return sim->commands().size() == c.sent.size(); },
                       [&] {
                           sinceQuit.start();
                           click(form->QuitBtn);
                       });
        click(form.get()->*c.button);
        ASSERT_TRUE(quit.done());
        EXPECT_LT(sinceQuit.elapsed(), 500);  // well before the answer that was on its way
        EXPECT_EQ(form->EditStatus->text(), c.status);
        EXPECT_EQ(controlSet(*form), "idle");
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(boxes->boxes.empty());
        waitUntil([] { return false; }, 100ms);  // anything still to go out would go now
        EXPECT_EQ(sim->commands(), c.sent);
    }
}

TEST_F(EndToEnd, QuitDuringTheZeroCalibrationWaitEndsItAtOnceAndExitsZero) {
    QProcess* sim = start(buildDir() + "/sim/qm7-sim", {"--link", "COM3", "--silent", "CZ"});
    QByteArray transcript;
    const auto lines = [&] {
        transcript += sim->readAll();
        return transcript.count('\n');
    };
    const auto received = [&](const QByteArray& command) {
        lines();
        return transcript.contains("] " + command + "\n");
    };
    // Its second line is the port-map link; the tool may start once it is there.
    ASSERT_TRUE(waitUntil([&] { return lines() >= 2; }, 10s));
    ASSERT_TRUE(QFile::exists(m_tool.configPath("QM7_Cal/ports/COM3"))) << transcript.data();

    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    click(w, kCheckBtn);
    ASSERT_TRUE(waitUntil([&] { return received("D?"); }, 10s)) << transcript.data();
    // The buttons turn enabled just after "D?" is answered; a click before that does nothing.
    ASSERT_TRUE(waitUntil(
        [&] {
            click(w, kCalZeroBtn);
            return waitUntil([&] { return received("SON"); }, 500ms);
        },
        10s))
        << transcript.data();
    ASSERT_TRUE(waitUntil([&] { return received("CZ"); }, 10s)) << transcript.data();

    QElapsedTimer sinceClick;
    sinceClick.start();
    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000)) << "終了 did not end the program";
    // The unit would be waited for 6 s; quitting must not sit that out.
    EXPECT_LT(sinceClick.elapsed(), 3000);
    EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool->exitCode(), 0) << tool->readAll().toStdString();

    // The record, where XDG_STATE_HOME puts it: the check, the row ahead of "CZ", then the
    // calibration the quit ended, written before the program ended.
    const auto rows = readRecord(m_tool.recordPath());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(rows->at(0).value("operation"), "接続確認");
    EXPECT_EQ(rows->at(1).value("operation"), "ゼロ校正");
    EXPECT_EQ(rows->at(1).value("reply_2"), "about to be sent");
    EXPECT_EQ(rows->at(2).value("operation"), "ゼロ校正");
    EXPECT_EQ(rows->at(2).value("status"), "ゼロ校正エラー ... ");
    EXPECT_EQ(rows->at(2).value("command_2"), "CZ\\x0D");
    EXPECT_EQ(rows->at(2).value("reply_2"), "line closed during the wait");
}

// Each kind of box the main window can show: the error box over the busy set (unit not
// confirmed), the error box over the connected set (FS entry not a number) and the exception
// display (an unconvertible "D?" reply).
TEST_F(Boxes, QuitWhileABoxIsOpenEndsTheProgramAtOnceWithZero) {
    const struct {
        const char* name;
        QStringList simArgs;
        bool fsEntry;  // the box comes from 設定書換え with a wrong entry
        QList<QByteArray> received;
    } cases[] = {
        {"unit not confirmed", {"--model", "QM8"}, false, {"?", "U?"}},
        {"exception display", {"--reply", "D?=12a456"}, false, {"?", "U?", "V?", "F?", "D?"}},
        {"FS entry", {}, true, {"?", "U?", "V?", "F?", "D?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim = startSim(c.simArgs);
        QProcess* tool = startTool();
        const QString w = mainWindowOf(tool);
        ASSERT_FALSE(w.isEmpty());
        click(w, kCheckBtn);
        if (c.fsEntry) {
            typeInto(w, kEditFS, "abc");
            ASSERT_TRUE(clickUntil(w, kButton1, [&] { return hasBox(tool); }));
        }
        const QString box = boxOf(tool);
        ASSERT_FALSE(box.isEmpty());
        // The unit's transcript reaches this process through a pipe: what it got before the box
        // must be here before the count is taken.
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::all_of(
                    c.received.begin(), c.received.end(),
                    [&](const QByteArray& command) { return sim.received(command); });
            },
            10s))
            << sim.transcript().data();
        const int before = sim.lines();
        quitEndsAtOnce(tool, w, 3s);
        EXPECT_FALSE(viewable(box));
        waitUntil([] { return false; }, 200ms);
        EXPECT_EQ(sim.lines(), before) << "the unit got something after 終了";
        for (const QByteArray& command : c.received)
            EXPECT_EQ(sim.count(command), 1) << command.data();
    }
}

// The desktop's close request (a window manager's Alt+F4) takes 終了's road, box open or not.
TEST_F(Boxes, CloseRequestFromTheDesktopWhileABoxIsOpenEndsTheProgramAtOnceWithZero) {
    if (QStandardPaths::findExecutable("openbox").isEmpty())
        GTEST_SKIP() << "openbox is missing; scripts/install-deps installs it";
    ASSERT_TRUE(startWindowManager()) << "the window manager did not come up";
    SimProcess sim = startSim({"--model", "QM8"});
    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    click(w, kCheckBtn);
    const QString box = boxOf(tool);
    ASSERT_FALSE(box.isEmpty());

    xdo({"windowactivate", "--sync", w});
    xdo({"key", "alt+F4"});
    ASSERT_TRUE(tool->waitForFinished(5000)) << "the close request did not end the program";
    EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool->exitCode(), 0) << tool->readAll().toStdString();
}

TEST_F(Boxes, QuitDuringTheLongWaitsEndsThemAtOnceWithZero) {
    const struct {
        const char* name;
        const char* silent;
        QRect entry;
        const char* value;
        QRect button;
        QByteArray waitedFor;
        std::chrono::milliseconds within;  // well below the time-out of the command
    } cases[] = {
        {"FS rewrite", "CFG", kEditFS, "2000", kButton1, "CFG002000", 1500ms},
        {"load calibration", "CL", kEdit1, "5000", kCalBtn, "CL005000", 3000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim = startSim({"--silent", c.silent});
        QProcess* tool = startTool();
        const QString w = connectedTool(tool, sim);
        ASSERT_FALSE(w.isEmpty());
        typeInto(w, c.entry, c.value);
        ASSERT_TRUE(clickUntil(w, c.button, [&] { return sim.received("SON"); }))
            << sim.transcript().data();
        ASSERT_TRUE(waitUntil([&] { return sim.received(c.waitedFor); }, 5s))
            << sim.transcript().data();
        quitEndsAtOnce(tool, w, c.within);
    }
}

}  // namespace
