// The real binary under a desktop's conditions: a window manager's caption bar, starts with no
// display or a bad platform, the guard's folder across sessions, boxes destroyed by another X
// client, a minimised window brought back, and the order of the ending.
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include "platform/PortClaim.h"
#include "tests/support/EndToEnd.h"

namespace {

const QString kAlreadyRunning = QStringLiteral("QM7_Calはすでに起動しています");

// Another X client destroys the window, as a misbehaving desktop component might.
bool destroyWindow(const QString& display, const QString& id) {
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_void_cookie_t cookie = xcb_destroy_window_checked(connection, id.toUInt());
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const bool destroyed = error == nullptr;
    free(error);
    xcb_disconnect(connection);
    return destroyed;
}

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
        StopProcess(p);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2,
            QString::fromLocal8Bit(p.readAll())};
}

class Desktop : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (QStandardPaths::findExecutable("openbox").isEmpty())
            GTEST_SKIP() << "openbox is missing; scripts/install-deps installs it";
    }

    QString xprop(const QString& id, const QString& property) {
        return run("xprop", {"-id", id, property}, m_tool.env());
    }

    QString tool() const { return buildDir() + "/QM7_Cal"; }
};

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

// One copy per user whatever the session: started with the runtime directory, without it (cron,
// some remote shells), and through su - (a login shell with an environment of its own).
TEST_F(Desktop, OneCopyPerUserWhateverTheEnvironment) {
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const QString guardLock = QFile::decodeName(user->pw_dir) + "/.cache/QM7_Cal/" +
                              QSysInfo::machineHostName() + "/QM7_Cal.lock";
    const int probe = ::open(QFile::encodeName(guardLock).constData(), O_RDONLY | O_CLOEXEC);
    const bool busy = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0;
    if (probe >= 0)
        ::close(probe);
    if (busy)
        GTEST_SKIP() << "a copy of this user runs already (" << guardLock.toStdString() << ")";

    // The user's own guard, as every start outside these tests finds it.
    QProcessEnvironment withRuntime = m_tool.env();
    withRuntime.remove("QM7_CAL_GUARD_DIR");
    QProcessEnvironment without = withRuntime;
    without.remove("XDG_RUNTIME_DIR");

    QProcess* first = m_processes.emplace_back(std::make_unique<QProcess>()).get();
    first->setProcessEnvironment(withRuntime);
    first->start(tool());
    ASSERT_FALSE(mainWindowOf(first).isEmpty());

    const auto secondIsRefused = [&](QProcess* second) {
        const QString box =
            waitUntil(
                [&] {
                    return !xdo({"search", "--onlyvisible", "--name", "^QM7_Cal$"}).isEmpty();
                },
                15s)
                ? xdo({"search", "--onlyvisible", "--name", "^QM7_Cal$"})
                : QString();
        EXPECT_FALSE(box.isEmpty()) << "no box: " << second->readAll().toStdString();
        if (!box.isEmpty()) {
            xdo({"windowfocus", "--sync", box.section('\n', 0, 0)});
            xdo({"key", "Return"});
        }
        EXPECT_TRUE(second->waitForFinished(10000));
        EXPECT_EQ(second->exitCode(), 1) << second->readAll().toStdString();
    };
    {
        SCOPED_TRACE("without XDG_RUNTIME_DIR");
        QProcess* second = m_processes.emplace_back(std::make_unique<QProcess>()).get();
        second->setProcessEnvironment(without);
        second->setProcessChannelMode(QProcess::MergedChannels);
        second->start(tool());
        secondIsRefused(second);
    }
    if (::geteuid() == 0) {
        SCOPED_TRACE("through su -");
        QStringList assignments;
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                 "LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (withRuntime.contains(name))
                assignments << QStringLiteral("%1='%2'").arg(name, withRuntime.value(name));
        }
        QProcess* second = m_processes.emplace_back(std::make_unique<QProcess>()).get();
        second->setProcessChannelMode(QProcess::MergedChannels);
        second->start("su", {"-", QFile::decodeName(user->pw_name), "-c",
                             "exec env " + assignments.join(' ') + " '" + tool() + "'"});
        secondIsRefused(second);
    }
    EXPECT_EQ(first->state(), QProcess::Running);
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

// A second copy brings a minimised window back to its normal state, not only to the front.
TEST_F(Desktop, ASecondCopyRestoresAMinimisedWindow) {
    ASSERT_TRUE(startWindowManager()) << "the window manager did not come up";
    QProcess* first = startTool();
    const QString w = mainWindowOf(first);
    ASSERT_FALSE(w.isEmpty());
    xdo({"windowminimize", "--sync", w});
    ASSERT_TRUE(waitUntil([&] { return xprop(w, "WM_STATE").contains("Iconic"); }, 5s))
        << xprop(w, "WM_STATE").toStdString();

    QProcess* second = startTool();
    const QString box = window(second, kBoxTitle);
    ASSERT_FALSE(box.isEmpty()) << second->readAll().toStdString();
    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(waitUntil([&] { return xprop(w, "WM_STATE").contains("Normal"); }, 5s))
        << xprop(w, "WM_STATE").toStdString();
    EXPECT_TRUE(waitUntil([&] { return viewable(w); }, 5s));
}

// The guard is given up only once the port is closed: a copy started the moment the guard is
// free must find the port free as well. Read from the program's own calls to the system: the
// port's lock file goes before the guard's socket.
TEST_F(Desktop, TheGuardIsReleasedOnlyAfterThePortIsClosed) {
    if (QStandardPaths::findExecutable("strace").isEmpty())
        GTEST_SKIP() << "strace is missing; scripts/install-deps installs it";
    SimProcess sim = startSim();
    const QString device = QFileInfo(m_tool.configPath("QM7_Cal/ports/COM3")).symLinkTarget();
    const QString trace = m_tool.runtimePath("trace");
    // LeakSanitizer cannot run under a tracer.
    QProcessEnvironment env = m_tool.env();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    QProcess* traced = m_processes.emplace_back(std::make_unique<QProcess>()).get();
    traced->setProcessEnvironment(env);
    traced->setProcessChannelMode(QProcess::MergedChannels);
    traced->start("strace", {"-f", "-qq", "-e", "trace=unlink,unlinkat", "-o", trace, tool()});
    QString w;
    ASSERT_TRUE(waitUntil(
        [&] {
            w = xdo({"search", "--onlyvisible", "--name",
                     "^" + QRegularExpression::escape(kMainTitle) + "$"});
            return !w.isEmpty();
        },
        20s))
        << traced->readAll().toStdString();
    ASSERT_TRUE(clickUntil(
        w, kCheckBtn, [&] { return sim.received("D?"); }, 20s, 1s));
    ASSERT_TRUE(QFile::exists(LibraryLockFilePath(device)));
    click(w, kQuitBtn);
    ASSERT_TRUE(traced->waitForFinished(20000));
    EXPECT_EQ(traced->exitCode(), 0) << traced->readAll().toStdString();

    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList calls = QString::fromLocal8Bit(file.readAll()).split('\n');
    const auto lineOf = [&](const QString& what) {
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (calls[i].contains(what) && !calls[i].contains("= -1"))
                return i;
        }
        return qsizetype(-1);
    };
    const qsizetype port = lineOf(QFileInfo(LibraryLockFilePath(device)).fileName());
    const qsizetype guard = lineOf("QM7_Cal.socket");
    ASSERT_GE(port, 0) << "the port's lock file was never removed\n"
                       << calls.join('\n').toStdString();
    ASSERT_GE(guard, 0) << "the guard's socket was never removed";
    EXPECT_LT(port, guard) << calls.join('\n').toStdString();
}

}  // namespace
