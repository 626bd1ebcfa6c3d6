// The real binary under a desktop's conditions: a window manager's caption bar, starts with no
// display or a bad platform, boxes destroyed by another X client, and the status line's tooltip.
// (The guard under a desktop's conditions: tests/app/guard/.)
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include "platform/PortClaim.h"
#include "tests/harness/Desktop.h"

namespace {

const QString kAlreadyRunning = QStringLiteral("QM7_Calはすでに起動しています");

// How a copy that needs no user ended: its exit code (-2 for a signal, as an abort) and what it
// printed.
struct Ended {
    int exitCode = -1;
    QString output;
};

Ended runToEnd(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        stopProcess(p);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2,
            QString::fromLocal8Bit(p.readAll())};
}

// Title and border only: the window manager is told that no menu, no minimise, maximise or
// close decoration and no resizing belong to the window. The manager's own close request still
// ends the program as 終了 does.
TEST_F(Desktop, CaptionBarAsksForTitleAndBorderOnly) {
    ASSERT_TRUE(startWindowManager()) << "the window manager did not come up";
    QProcess* copy = startTool();
    const QString w = mainWindowOf(copy);
    ASSERT_FALSE(w.isEmpty());
    // flags: functions and decorations; functions: move; decorations: border and title.
    std::vector<unsigned> hints;
    for (const QString& value : xprop(w, "_MOTIF_WM_HINTS").section('=', 1).split(','))
        hints.push_back(value.trimmed().toUInt(nullptr, 0));
    EXPECT_EQ(hints, (std::vector<unsigned>{3, 4, 10, 0, 0}))
        << xprop(w, "_MOTIF_WM_HINTS").toStdString();
    const QString allowed = xprop(w, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_TRUE(allowed.contains("_NET_WM_ACTION_MOVE")) << allowed.toStdString();
    for (const char* action : {"_NET_WM_ACTION_MAXIMIZE", "_NET_WM_ACTION_RESIZE"})
        EXPECT_FALSE(allowed.contains(action)) << allowed.toStdString();

    xdo({"windowactivate", "--sync", w});
    xdo({"key", "alt+F4"});
    ASSERT_TRUE(copy->waitForFinished(5000)) << "the close request did not end the program";
    EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy->exitCode(), 0) << copy->readAll().toStdString();
}

// Without a window there is nothing to say it in: one line on stderr and a plain exit, never
// Qt's abort with its several lines. A second copy decides before it needs a display (exit 1,
// the box's text); a first copy cannot open its window (exit 2).
TEST_F(Desktop, NoDisplayOrABadPlatformEndsWithOneLine) {
    struct Case {
        const char* name;
        QStringList args;
        bool withDisplay;
    };
    const Case cases[] = {{"no display", {}, false},
                          {"bad -platform", {"-platform", "nosuchplatform"}, true},
                          {"display that does not exist", {}, true}};
    for (const bool running : {false, true}) {
        QProcess* first = nullptr;
        if (running) {
            first = startTool();
            ASSERT_FALSE(mainWindowOf(first).isEmpty());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (running ? ", a copy running" : ", alone"));
            QProcessEnvironment env = m_tool.env();
            if (!c.withDisplay)
                env.remove("DISPLAY");
            else if (c.args.isEmpty())
                env.insert("DISPLAY", ":999");
            env.remove("WAYLAND_DISPLAY");
            const Ended ended = runToEnd(tool(), c.args, env);
            EXPECT_EQ(ended.exitCode, running ? 1 : 2) << ended.output.toStdString();
            EXPECT_EQ(ended.output.count('\n'), 1) << ended.output.toStdString();
            EXPECT_TRUE(ended.output.startsWith("QM7_Cal: ")) << ended.output.toStdString();
            if (running)
                EXPECT_TRUE(ended.output.contains(kAlreadyRunning)) << ended.output.toStdString();
            else
                EXPECT_TRUE(ended.output.contains("cannot open the window"))
                    << ended.output.toStdString();
        }
        if (first) {
            EXPECT_EQ(first->state(), QProcess::Running) << "the running copy ended";
        }
    }
}

// A box that another X client destroys counts as answered with OK: the second copy ends with 1,
// and the main window's operation goes on to its end (its idle set: 接続確認 works again).
TEST_F(Desktop, ABoxDestroyedByAnotherClientCountsAsAnswered) {
    SimProcess sim = startSim({"--model", "QM8"});  // the check fails with a box
    QProcess* first = startTool();
    const QString w = mainWindowOf(first);
    ASSERT_FALSE(w.isEmpty());
    click(w, kCheckBtn);
    QString box = window(first, kBoxTitle);
    ASSERT_FALSE(box.isEmpty()) << first->readAll().toStdString();
    ASSERT_EQ(sim.count("?"), 1);
    ASSERT_TRUE(destroyWindow(m_x.display(), box));
    EXPECT_TRUE(clickUntil(w, kCheckBtn, [&] { return sim.count("?") == 2; }))
        << "the check's caller still waits in its box: " << sim.transcript().data();
    box = window(first, kBoxTitle);
    ASSERT_FALSE(box.isEmpty());
    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});

    QProcess* second = startTool();
    const QString secondBox = window(second, kBoxTitle);
    ASSERT_FALSE(secondBox.isEmpty()) << second->readAll().toStdString();
    ASSERT_TRUE(destroyWindow(m_x.display(), secondBox));
    ASSERT_TRUE(second->waitForFinished(5000)) << "the second copy lives on without its box";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1) << second->readAll().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
}

// The reason of a failure is where the technician looks: resting the mouse on the status line
// shows it in a tooltip.
TEST_F(Desktop, TheStatusLineShowsTheReasonAsItsTooltip) {
    QProcess* copy = startTool();  // no simulator: COM3 opens /dev/ttyS2, which fails
    const QString w = mainWindowOf(copy);
    ASSERT_FALSE(w.isEmpty());
    click(w, kCheckBtn);
    ASSERT_TRUE(waitUntil([&] { return copy->readAll().contains("cannot open"); }, 10s));
    const QRect status(24, 16, 241, 20);
    const QString pid = QString::number(copy->processId());
    QString tip;  // a tooltip has no name: any visible window of the copy but its main one
    ASSERT_TRUE(waitUntil(
        [&] {
            xdo({"mousemove", "--window", w, QString::number(status.center().x()),
                 QString::number(status.center().y())});
            for (const QString& id : xdo({"search", "--onlyvisible", "--pid", pid}).split('\n')) {
                if (!id.isEmpty() && id != w &&
                    xprop(id, "_NET_WM_WINDOW_TYPE").contains("TOOLTIP"))
                    tip = id;
            }
            return !tip.isEmpty();
        },
        10s))
        << "no tooltip over the status line";
    EXPECT_TRUE(viewable(tip));
}

}  // namespace
