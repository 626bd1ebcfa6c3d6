// End to end: the real QM7_Cal binary on a private X server, driven as a user would, with
// xdotool for the mouse and keyboard and ImageMagick's import for screenshots.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLockFile>
#include <QProcess>
#include <QRawFont>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "platform/vcl/Controls.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RecordReader.h"
#include "tests/support/ToolProcess.h"

namespace {

const QString kMainTitle = QStringLiteral("QM7 設定/校正プログラム");
const QString kBoxTitle = QStringLiteral("QM7_Cal");

// Client rectangles of the controls the tests touch; the window's layout is fixed.
const QRect kQuitBtn(380, 304, 75, 25);
const QRect kCheckBtn(380, 272, 75, 25);
const QRect kCalZeroBtn(272 + 48, 56 + 24, 89, 25);
const QRect kCalBtn(272 + 48, 136 + 56, 89, 25);
const QRect kButton1(24 + 40, 56 + 128, 75, 25);
const QRect kButton2(24 + 136, 56 + 128, 75, 25);

// Runs a short helper command to its end; what it printed.
QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The caption's ink in a button, as a mask cropped to its bounding box.
QImage captionInk(const QImage& shot, const QRect& button) {
    if (!shot.rect().contains(button))
        return {};
    const QRect inner = button.adjusted(4, 4, -4, -4);
    QImage mask(inner.size(), QImage::Format_Mono);
    mask.fill(0);
    QRect ink;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        const QColor face = shot.pixelColor(inner.left(), y);  // the face shades top to bottom
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor p = shot.pixelColor(x, y);
            if (qAbs(p.lightness() - face.lightness()) > 24) {
                mask.setPixel(x - inner.left(), y - inner.top(), 1);
                ink |= QRect(x - inner.left(), y - inner.top(), 1, 1);
            }
        }
    }
    return ink.isNull() ? QImage() : mask.copy(ink);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xprop", "xmessage", "import"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is missing; scripts/install-deps installs it";
        }
        ASSERT_TRUE(QFile::exists(buildDir() + "/QM7_Cal")) << "build QM7_Cal first";
        ASSERT_TRUE(m_x.start()) << "no X server could be started";
        ASSERT_TRUE(m_tool.isValid());
        m_tool.setDisplay(m_x.display());
    }

    void TearDown() override {
        for (auto& p : m_processes) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    QProcess* start(const QString& program, const QStringList& args = {}) {
        auto& p = m_processes.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(m_tool.env());
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(5000)) << program.toStdString();
        return p.get();
    }

    QProcess* startTool() { return start(buildDir() + "/QM7_Cal"); }

    QString xdo(const QStringList& args) { return run("xdotool", args, m_tool.env()); }

    // A visible window of that process with exactly that title; empty when none came in time.
    QString window(const QProcess* owner, const QString& title,
                   std::chrono::milliseconds wait = 10s) {
        QString id;
        waitUntil(
            [&] {
                const QStringList args = {"search", "--onlyvisible",
                                          "--pid",  QString::number(owner->processId()),
                                          "--name", "^" + QRegularExpression::escape(title) + "$"};
                id = xdo(args).section('\n', 0, 0);
                return !id.isEmpty();
            },
            wait);
        return id;
    }

    // pid must be a live one: xdotool takes 0 for "any process".
    QStringList visibleWindows(qint64 pid) {
        const QString r =
            xdo({"search", "--onlyvisible", "--pid", QString::number(pid), "--name", "."});
        return r.isEmpty() ? QStringList() : r.split('\n');
    }

    void click(const QString& id, const QRect& control) {
        const QPoint c = control.center();
        xdo({"mousemove", "--window", id, QString::number(c.x()), QString::number(c.y()), "click",
             "1"});
    }

    // Where the window is and how big, as "x,y wxh".
    QString geometry(const QString& id) {
        const QString r = xdo({"getwindowgeometry", "--shell", id});
        QMap<QString, QString> v;
        for (const QString& line : r.split('\n'))
            v.insert(line.section('=', 0, 0), line.section('=', 1));
        return v["X"] + "," + v["Y"] + " " + v["WIDTH"] + "x" + v["HEIGHT"];
    }

    bool viewable(const QString& id) {
        return run("xwininfo", {"-id", id}, m_tool.env()).contains("Map State: IsViewable");
    }

    QString focused() { return xdo({"getwindowfocus"}); }

    // Top-level windows, the top-most first.
    QStringList stacking() {
        QStringList ids;
        for (const QString& line :
             run("xwininfo", {"-root", "-children"}, m_tool.env()).split('\n')) {
            const QString t = line.trimmed();
            if (t.startsWith("0x"))
                ids << QString::number(t.section(' ', 0, 0).toULongLong(nullptr, 16));
        }
        return ids;
    }

    // Whether window a is stacked in front of window b.
    bool inFront(const QString& a, const QString& b) {
        const QStringList ids = stacking();
        return ids.contains(a) && ids.contains(b) && ids.indexOf(a) < ids.indexOf(b);
    }

    QString screenshot(const QString& id, const QString& name) {
        const QString dir = buildDir() + "/screenshots";
        QDir().mkpath(dir);
        const QString file = dir + "/" + name;
        QFile::remove(file);
        run("import", {"-window", id, file}, m_tool.env());
        return file;
    }

    // The main window of a started copy once it is drawn, and so ready for input.
    QString mainWindowOf(QProcess* tool) {
        const QString id = window(tool, kMainTitle);
        EXPECT_FALSE(id.isEmpty()) << tool->readAll().toStdString();
        if (id.isEmpty())
            return {};
        const QString file = m_tool.runtimePath("drawn.png");
        const auto drawn = [&] {
            run("import", {"-window", id, file}, m_tool.env());
            return captionInk(QImage(file), kQuitBtn).height() >= 8;
        };
        EXPECT_TRUE(waitUntil(drawn, 10s)) << "the window was never drawn";
        return id;
    }

    void secondCopyAnswered(std::chrono::milliseconds userReads);

    XServer m_x{90};
    ToolEnvironment m_tool;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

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

// A second copy while one runs: the box, then the running copy comes to the front, exit 1.
// userReads is how long the user leaves the box open before pressing Return.
void EndToEnd::secondCopyAnswered(std::chrono::milliseconds userReads) {
    QProcess* first = startTool();
    const QString w = mainWindowOf(first);
    ASSERT_FALSE(w.isEmpty());
    // Another program's window covers the tool, so coming forward is visible in the stacking.
    QProcess* cover = start("xmessage", {"-geometry", "1024x768+0+0", "-title", "cover", "cover"});
    const QString c = window(cover, "cover");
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

TEST_F(EndToEnd, SecondCopyShowsTheBoxBringsTheRunningCopyForwardAndExitsOne) {
    secondCopyAnswered(0ms);
}

TEST_F(EndToEnd, SecondCopyAnsweredAfterAWhileStillBringsTheRunningCopyForward) {
    secondCopyAnswered(3s);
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

    // The record, where XDG_STATE_HOME puts it: the check, then the calibration the quit ended,
    // written before the program ended.
    const auto rows = ReadRecord(m_tool.recordPath());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0).value("operation"), "接続確認");
    EXPECT_EQ(rows->at(1).value("operation"), "ゼロ校正");
    EXPECT_EQ(rows->at(1).value("status"), "ゼロ校正エラー ... ");
    EXPECT_EQ(rows->at(1).value("command_2"), "CZ\\x0D");
    EXPECT_EQ(rows->at(1).value("reply_2"), "line closed during the wait");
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
