/*
 * Drives external programs as child processes and judges the outcome from their printed text and
 * from screenshots. Short helpers such as xdotool go through run(), which blocks until they end,
 * while long-lived programs go through start(), which keeps them in m_processes until TearDown.
 * Both take their environment from m_tool, so SetUp must set the display there before anything is
 * launched. Since other processes answer in their own time, steps that depend on them poll with
 * waitUntil rather than check once.
 */
#include "tests/harness/EndToEnd.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>

QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A time-out or crash gives an empty string, but a non-zero exit code does not: xdotool's
    // search that finds nothing is simply empty output.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QImage captionInk(const QImage& shot, const QRect& button) {
    if (!shot.rect().contains(button))
        return {};
    // Leaves out the border: a 75x25 button is examined over 67x17 pixels.
    const QRect inner = button.adjusted(4, 4, -4, -4);
    QImage mask(inner.size(), QImage::Format_Mono);
    mask.fill(0);
    QRect ink;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        // The leftmost inner pixel of each row is that row's reference, so the caption must not
        // reach that column.
        const QColor face = shot.pixelColor(inner.left(), y);  // the face shades top to bottom
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor p = shot.pixelColor(x, y);
            if (qAbs(p.lightness() - face.lightness()) > 24) {
                mask.setPixel(x - inner.left(), y - inner.top(), 1);
                ink |= QRect(x - inner.left(), y - inner.top(), 1, 1);
            }
        }
    }
    // Null when nothing stood out, so the height is 0 for a blank button as for an unreadable
    // screenshot.
    return ink.isNull() ? QImage() : mask.copy(ink);
}

int SimProcess::lines() {
    QCoreApplication::processEvents();  // the process's output is read in the event loop
    m_transcript += m_process->readAll();
    return int(m_transcript.count('\n'));
}

int SimProcess::count(const QByteArray& command) {
    lines();
    // The bracket before and the line end after make this match whole commands: "CL" does not
    // count "CL005000".
    return int(m_transcript.count("] " + command + "\n"));
}

bool SimProcess::ready() {
    // Its second line is the port-map link; the tool may start once it is there.
    return lines() >= 2;
}

void EndToEnd::SetUp() {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xprop", "xmessage", "import"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is missing; scripts/install-deps installs it";
    }
    ASSERT_TRUE(QFile::exists(buildDir() + "/QM7_Cal")) << "build QM7_Cal first";
    ASSERT_TRUE(m_x.start()) << "no X server could be started";
    ASSERT_TRUE(m_tool.isValid());
    m_tool.setDisplay(m_x.display());
}

void EndToEnd::TearDown() {
    // Runs before the members are destroyed, so the clients are gone while the X server is still
    // there.
    for (auto& p : m_processes) {
        p->kill();
        p->waitForFinished(5000);
    }
}

QProcess* EndToEnd::start(const QString& program, const QStringList& args) {
    // The vector may move its elements as it grows, but the QProcess stays put, so the returned
    // pointer holds until the fixture is destroyed.
    auto& p = m_processes.emplace_back(std::make_unique<QProcess>());
    p->setProcessEnvironment(m_tool.env());
    // Error output joins the same stream, so readAll() in a failure message shows it too.
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(program, args);
    EXPECT_TRUE(p->waitForStarted(5000)) << program.toStdString();
    return p.get();
}

QProcess* EndToEnd::startTool() {
    return start(buildDir() + "/QM7_Cal");
}

SimProcess EndToEnd::startSim(const QStringList& args) {
    SimProcess sim(start(buildDir() + "/sim/qm7-sim", QStringList{"--link", "COM3"} + args));
    EXPECT_TRUE(waitUntil(
        [&] { return sim.ready() && QFile::exists(m_tool.configPath("QM7_Cal/ports/COM3")); }, 10s))
        << sim.transcript().data();
    return sim;
}

bool EndToEnd::startWindowManager() {
    start("openbox", {"--sm-disable"});
    return waitUntil(
        [&] {
            // A window manager sets this root property once it has taken over; until then xprop
            // prints no window id.
            return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, m_tool.env())
                .contains("window id");
        },
        10s);
}

QString EndToEnd::xdo(const QStringList& args) {
    return run("xdotool", args, m_tool.env());
}

QString EndToEnd::window(const QProcess* owner, const QString& title,
                         std::chrono::milliseconds wait) {
    QString id;
    waitUntil(
        [&] {
            // --all: xdotool takes a window that meets any one condition otherwise.
            const QStringList args = {"search",
                                      "--all",
                                      "--onlyvisible",
                                      "--pid",
                                      QString::number(owner->processId()),
                                      "--name",
                                      "^" + QRegularExpression::escape(title) + "$"};
            // One id comes per line; the first is taken if several windows match.
            id = xdo(args).section('\n', 0, 0);
            return !id.isEmpty();
        },
        wait);
    return id;
}

QStringList EndToEnd::visibleWindows(qint64 pid) {
    // The name pattern "." needs one character, so untitled windows are left out.
    const QString r =
        xdo({"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", "."});
    return r.isEmpty() ? QStringList() : r.split('\n');
}

void EndToEnd::click(const QString& id, const QRect& control) {
    // Relative to the window: kQuitBtn at 380,304 sized 75x25 is clicked at 417,316.
    const QPoint c = control.center();
    xdo({"mousemove", "--window", id, QString::number(c.x()), QString::number(c.y()), "click",
         "1"});
}

bool EndToEnd::clickUntil(const QString& id, const QRect& control,
                          const std::function<bool()>& done, std::chrono::milliseconds wait,
                          std::chrono::milliseconds perClick) {
    return waitUntil(
        [&] {
            // Clicks before done() is first asked, and perhaps several times, so the control must
            // bear repeated clicks.
            click(id, control);
            return waitUntil(done, perClick);
        },
        wait);
}

void EndToEnd::typeInto(const QString& id, const QRect& edit, const QString& text) {
    click(id, edit);
    xdo({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    xdo({"type", "--delay", "5", text});
}

QString EndToEnd::geometry(const QString& id) {
    const QString r = xdo({"getwindowgeometry", "--shell", id});
    QMap<QString, QString> v;
    for (const QString& line : r.split('\n'))
        v.insert(line.section('=', 0, 0), line.section('=', 1));
    // If xdotool fails the values are empty and the result is ", x", not an empty string.
    return v["X"] + "," + v["Y"] + " " + v["WIDTH"] + "x" + v["HEIGHT"];
}

bool EndToEnd::viewable(const QString& id) {
    return run("xwininfo", {"-id", id}, m_tool.env()).contains("Map State: IsViewable");
}

QString EndToEnd::focused() {
    return xdo({"getwindowfocus"});
}

QString EndToEnd::rootWindow() {
    const QString info = run("xwininfo", {"-root"}, m_tool.env());
    // This id is hexadecimal as xwininfo prints it, unlike the decimal one from focused().
    return info.section("Window id: ", 1).section(' ', 0, 0);
}

QStringList EndToEnd::stacking() {
    QStringList ids;
    for (const QString& line : run("xwininfo", {"-root", "-children"}, m_tool.env()).split('\n')) {
        const QString t = line.trimmed();
        // Converted to decimal, 0x1a becoming "26", so that ids compare equal to those xdotool
        // prints. Only direct children of the root are listed, not a window inside a window
        // manager's frame.
        if (t.startsWith("0x"))
            ids << QString::number(t.section(' ', 0, 0).toULongLong(nullptr, 16));
    }
    return ids;
}

bool EndToEnd::inFront(const QString& a, const QString& b) {
    const QStringList ids = stacking();
    // Without the contains() checks a missing a would have index -1 and pass as in front.
    return ids.contains(a) && ids.contains(b) && ids.indexOf(a) < ids.indexOf(b);
}

QString EndToEnd::screenshot(const QString& id, const QString& name) {
    const QString dir = buildDir() + "/screenshots";
    QDir().mkpath(dir);
    const QString file = dir + "/" + name;
    // An old picture must not pass for the new one if import fails; the path is returned either
    // way.
    QFile::remove(file);
    run("import", {"-window", id, file}, m_tool.env());
    return file;
}

QString EndToEnd::mainWindowOf(QProcess* tool) {
    const QString id = window(tool, kMainTitle);
    EXPECT_FALSE(id.isEmpty()) << tool->readAll().toStdString();
    if (id.isEmpty())
        return {};
    const QString file = m_tool.runtimePath("drawn.png");
    const auto drawn = [&] {
        run("import", {"-window", id, file}, m_tool.env());
        // A mapped window may not be painted yet; caption ink at least 8 pixels high shows that
        // the button's text is there.
        return captionInk(QImage(file), kQuitBtn).height() >= 8;
    };
    EXPECT_TRUE(waitUntil(drawn, 10s)) << "the window was never drawn";
    return id;
}

QString EndToEnd::connectedTool(QProcess* tool, SimProcess& sim) {
    const QString w = mainWindowOf(tool);
    if (w.isEmpty())
        return {};
    click(w, kCheckBtn);
    // "D?" has been received here but perhaps not answered, so buttons may still be disabled;
    // clickUntil covers that gap.
    EXPECT_TRUE(waitUntil([&] { return sim.received("D?"); }, 10s)) << sim.transcript().data();
    return w;
}
