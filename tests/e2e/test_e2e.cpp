// End to end: the real QM7_Cal binary on a private X server, driven as a user would, with
// xdotool for the mouse and keyboard and ImageMagick's import for screenshots.
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QRawFont>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/vcl/Controls.h"
#include "tests/support/EndToEnd.h"
#include "tests/support/RecordReader.h"

namespace {

TEST_F(EndToEnd, StartsCentredWithTheWindowAndQuitExitsZero) {
    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    EXPECT_TRUE(viewable(w));
    EXPECT_EQ(xdo({"getwindowname", w}), kMainTitle);
    // No window manager, so no frame: centred on 1024x768 is (268,205).
    EXPECT_EQ(geometry(w), "268,205 488x358");

    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000)) << "終了 did not end the program";
    EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool->exitCode(), 0) << tool->readAll().toStdString();
}

// The frame a window manager draws counts: the outer rectangle, caption bar included, is the
// one centred on the screen.
TEST_F(EndToEnd, StartsCentredByItsOuterSizeUnderAWindowManager) {
    if (QStandardPaths::findExecutable("openbox").isEmpty())
        GTEST_SKIP() << "openbox is missing; scripts/install-deps installs it";
    ASSERT_TRUE(startWindowManager()) << "the window manager did not come up";

    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    // left, right, top, bottom
    const QStringList extents =
        run("xprop", {"-id", w, "_NET_FRAME_EXTENTS"}, m_tool.env()).section('=', 1).split(',');
    ASSERT_EQ(extents.size(), 4);
    const int left = extents[0].trimmed().toInt(), right = extents[1].trimmed().toInt();
    const int top = extents[2].trimmed().toInt(), bottom = extents[3].trimmed().toInt();
    EXPECT_GT(top, bottom) << "no caption bar";
    QMap<QString, int> client;
    for (const QString& line : run("xwininfo", {"-id", w}, m_tool.env()).split('\n'))
        client.insert(line.section(':', 0, 0).trimmed(), line.section(':', 1).trimmed().toInt());
    ASSERT_EQ(client["Width"], 488);
    ASSERT_EQ(client["Height"], 358);
    const QRect outer(client["Absolute upper-left X"] - left, client["Absolute upper-left Y"] - top,
                      488 + left + right, 358 + top + bottom);
    EXPECT_EQ(outer.left(), (1024 - outer.width()) / 2);
    EXPECT_EQ(outer.top(), (768 - outer.height()) / 2);

    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000)) << "終了 did not end the program";
    EXPECT_EQ(tool->exitCode(), 0);
}

class SecondCopy : public EndToEnd {
protected:
    // A second copy while one runs: the box, then the running copy comes to the front, exit 1.
    // userReads is how long the user leaves the box open before pressing Return.
    void answered(std::chrono::milliseconds userReads);
};

void SecondCopy::answered(std::chrono::milliseconds userReads) {
    QProcess* first = startTool();
    const QString w = mainWindowOf(first);
    ASSERT_FALSE(w.isEmpty());
    // Another program's window covers the tool, so coming forward is visible in the stacking.
    QProcess* cover = start("xmessage", {"-geometry", "1024x768+0+0", "-title", "cover", "cover"});
    ASSERT_TRUE(cover->waitForStarted());
    QString c;  // xmessage names no process id on its window
    waitUntil(
        [&] {
            return !(c = xdo({"search", "--onlyvisible", "--name", "^cover$"})).isEmpty();
        },
        10s);
    ASSERT_FALSE(c.isEmpty());
    ASSERT_TRUE(inFront(c, w)) << stacking().join(' ').toStdString();

    QProcess* second = startTool();
    const QString box = window(second, kBoxTitle);
    ASSERT_FALSE(box.isEmpty()) << "no box from the second copy: "
                                << second->readAll().toStdString();
    EXPECT_TRUE(run("xprop", {"-id", box, "_NET_WM_WINDOW_TYPE"}, m_tool.env()).contains("DIALOG"));
    screenshot(box, "second-copy-box.png");
    // The box waits for the user however long they read it.
    QElapsedTimer reading;
    reading.start();
    waitUntil([&] { return !viewable(box) || reading.elapsed() >= userReads.count(); }, 30s);
    ASSERT_TRUE(viewable(box));
    EXPECT_EQ(second->state(), QProcess::Running);

    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});
    ASSERT_TRUE(second->waitForFinished(10000)) << "the box was answered but the copy runs on";
    EXPECT_EQ(second->exitCode(), 1) << second->readAll().toStdString();

    EXPECT_TRUE(waitUntil([&] { return inFront(w, c); }, 5s))
        << "the running copy's window was not brought in front of the other window";
    EXPECT_TRUE(waitUntil([&] { return focused() == w; }, 5s))
        << "the running copy's window did not get the focus";
    EXPECT_TRUE(viewable(w));
    EXPECT_EQ(xdo({"search", "--name", "^" + QRegularExpression::escape(kMainTitle) + "$"}), w)
        << "a second main window exists";
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(SecondCopy, ShowsTheBoxBringsTheRunningCopyForwardAndExitsOne) {
    answered(0ms);
}

TEST_F(SecondCopy, AnsweredAfterAWhileStillBringsTheRunningCopyForward) {
    answered(3s);
}

// Of two copies started at once exactly one ever shows the main window; the other counts as the
// loser only once it shows the box or has ended with 1. Were the lock not exclusive, both would
// show a main window and this would fail.
TEST_F(EndToEnd, OfTwoCopiesStartedTogetherExactlyOneShowsTheWindow) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess* a = startTool();
        QProcess* b = startTool();
        const auto shows = [&](QProcess* p, const QString& title) {
            return p->state() == QProcess::Running && !window(p, title, 0ms).isEmpty();
        };
        ASSERT_TRUE(waitUntil([&] { return shows(a, kMainTitle) || shows(b, kMainTitle); }, 20s));
        QProcess* loser = shows(a, kMainTitle) ? b : a;
        QProcess* winner = loser == a ? b : a;
        ASSERT_TRUE(waitUntil(
            [&] { return loser->state() == QProcess::NotRunning || shows(loser, kBoxTitle); },
            20s));
        if (loser->state() == QProcess::NotRunning) {
            EXPECT_EQ(loser->exitCode(), 1);
        }
        // Given time, the loser still never shows a window of its own.
        QElapsedTimer watching;
        watching.start();
        while (watching.elapsed() < 1000) {
            ASSERT_FALSE(shows(loser, kMainTitle)) << "both copies show the main window";
        }
        EXPECT_TRUE(shows(winner, kMainTitle));
        for (QProcess* p : {a, b}) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

TEST_F(EndToEnd, LockHeldWithNobodyListeningExitsOneWithoutABox) {
    // This process is alive, so its lock is not stale; and it has no socket.
    QLockFile lock(m_tool.runtimePath("QM7_Cal.lock"));
    ASSERT_TRUE(lock.tryLock(0));

    QProcess* tool = startTool();
    const qint64 pid = tool->processId();
    QStringList seen;
    QElapsedTimer t;
    t.start();
    waitUntil(
        [&] {
            seen << visibleWindows(pid);
            return tool->state() == QProcess::NotRunning;
        },
        10s);
    ASSERT_EQ(tool->state(), QProcess::NotRunning) << "still running after 10 s";
    EXPECT_EQ(tool->exitCode(), 1) << tool->readAll().toStdString();
    EXPECT_TRUE(seen.isEmpty()) << "it showed a window: " << seen.join(' ').toStdString();
    EXPECT_LT(t.elapsed(), 5000) << "no copy answers, yet it waited";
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
    const auto rows = ReadRecord(m_tool.recordPath());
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

// --record names the file the lab keeps; the default place then stays untouched.
TEST_F(EndToEnd, RecordGoesWhereTheCommandLineSays) {
    SimProcess sim = startSim();
    QTemporaryDir lab;
    const QString file = lab.filePath("unit 7/record.csv");
    QProcess* tool = start(buildDir() + "/QM7_Cal", {"--record", file});
    const QString w = connectedTool(tool, sim);
    ASSERT_FALSE(w.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }, 10s));
    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));
    EXPECT_EQ(tool->exitCode(), 0);
    const auto rows = ReadRecord(file);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).value("operation"), "接続確認");
    EXPECT_EQ(rows->at(0).value("status"), "QM7 ユニット接続確認できました : 1.05");
    EXPECT_FALSE(QFile::exists(m_tool.recordPath()));
}

TEST_F(EndToEnd, WindowTextsRenderInAFontWithTheirGlyphs) {
    // The window's fonts resolve, here too, to a font that has every character they show.
    struct Use {
        QFont font;
        QString texts;
    };
    const Use uses[] = {
        {VclFont(FontFace::PGothic, 12),
         "COM番号を選んで接続確認して下さい---設定書換え読出しゼロ校正荷重終了COM3"},
        {VclFont(FontFace::Gothic, 16), "ＦＳ表示 = 計測周波数 = "},
        {VclFont(FontFace::Gothic, 16, true), "---0123456789"},
        {VclFont(FontFace::PGothic, 16), "荷重値 ="},
    };
    for (const Use& use : uses) {
        const QRawFont raw = QRawFont::fromFont(use.font);
        ASSERT_TRUE(raw.isValid()) << use.font.families().join(',').toStdString();
        for (char32_t ch : use.texts.toUcs4()) {
            EXPECT_TRUE(raw.supportsCharacter(ch)) << raw.familyName().toStdString() << " has no "
                                                   << QString::fromUcs4(&ch, 1).toStdString();
        }
    }

    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    const QImage shot(screenshot(w, "main-window.png"));
    ASSERT_EQ(shot.size(), QSize(488, 358));
    // Missing glyphs would draw as identical empty boxes, so captions of the same length would
    // look alike; real glyphs differ.
    const QImage fourA = captionInk(shot, kCheckBtn);    // 接続確認
    const QImage fourB = captionInk(shot, kCalZeroBtn);  // ゼロ校正
    const QImage fourC = captionInk(shot, kCalBtn);      // 荷重校正
    const QImage fiveA = captionInk(shot, kButton1);     // 設定書換え
    const QImage fiveB = captionInk(shot, kButton2);     // 設定読出し
    for (const QImage* ink : {&fourA, &fourB, &fourC, &fiveA, &fiveB})
        ASSERT_GE(ink->height(), 8) << "a caption is blank";
    EXPECT_TRUE(fourA != fourB) << "接続確認 and ゼロ校正 look alike: empty boxes?";
    EXPECT_TRUE(fourA != fourC) << "接続確認 and 荷重校正 look alike: empty boxes?";
    EXPECT_TRUE(fourB != fourC) << "ゼロ校正 and 荷重校正 look alike: empty boxes?";
    EXPECT_TRUE(fiveA != fiveB) << "設定書換え and 設定読出し look alike: empty boxes?";
}

}  // namespace
