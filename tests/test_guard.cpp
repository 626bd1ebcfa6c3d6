// The single-instance guard against what other programs and users can leave in its way, a flood
// of connections, and a main window destroyed by another X client: real copies of the program
// on a private X server, driven through it with xdotool.
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "platform/PortClaim.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ToolProcess.h"

namespace {

const QString kMainTitle = QStringLiteral("QM7 設定/校正プログラム");
const QString kBoxTitle = QStringLiteral("QM7_Cal");
// The middle of the 75 by 25 button at (380, 272) in the main window's client area, so the click
// lands at (417, 284).
const QPoint kCheckBtn(380 + 37, 272 + 12);

// Empty when the variable is not set, so SetUp's check for the binary then looks for "/QM7_Cal".
QString buildDir() {
    return qEnvironmentVariable("QM7_BUILD_DIR");
}

// Gives an empty string when the helper cannot start or needs more than 10 s, the same as when it
// printed nothing. The exit code plays no part, so callers judge by the text alone.
QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Overwrites what is there. The ASSERT returns from this helper only, so a caller goes on after a
// failure. The destructor closes the file and so flushes the bytes before a copy of the program
// can look at it.
void makeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// What one copy showed and how it ended.
struct Outcome {
    bool window = false;
    bool box = false;
    int exitCode = -1;  // -1: still running
};

// Members are public because the prepare functions of the case table are plain lambdas that change
// the fixture through a reference.
class Guard : public ::testing::Test {
public:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xmessage", "flock"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is missing; scripts/install-deps installs it";
        }
        // A missing helper tool skips the test, whereas a missing binary fails it.
        ASSERT_TRUE(QFile::exists(buildDir() + "/QM7_Cal")) << "build QM7_Cal first";
        ASSERT_TRUE(m_x.start()) << "no X server could be started";
        ASSERT_TRUE(m_tool.isValid() && m_cache.isValid());
        m_tool.setDisplay(m_x.display());
        // The last character is cut off because the users of m_runtime add "/QM7_Cal.lock" and the
        // like themselves.
        m_runtime = m_tool.runtimePath("");
        m_runtime.chop(1);
    }

    void TearDown() override {
        for (auto& p : m_processes)
            StopProcess(*p);
    }

    // Built anew on each call, so a change to m_runtime, m_runtimeOnly or m_cacheHome counts for
    // the next process started; those already running keep what they were given.
    QProcessEnvironment env() const {
        QProcessEnvironment e = m_tool.env();
        e.insert("XDG_RUNTIME_DIR", m_runtimeOnly.isEmpty() ? m_runtime : m_runtimeOnly);
        e.insert("QM7_CAL_GUARD_DIR", m_runtime);
        e.insert("XDG_CACHE_HOME", m_cacheHome.isEmpty() ? m_cache.path() : m_cacheHome);
        return e;
    }

    QProcess* start(const QString& program, const QStringList& args = {}, int fdLimit = 0) {
        // The vector may move its elements as it grows, but the QProcess objects stay where they
        // are, so the returned pointer holds until m_processes is cleared. The fixture keeps
        // ownership.
        auto& p = m_processes.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(env());
        p->setProcessChannelMode(QProcess::MergedChannels);
        if (fdLimit) {
            // Runs in the child before the program is executed, so the limit binds that copy and
            // leaves the test process its own.
            p->setChildProcessModifier([fdLimit] {
                const rlimit limit{rlim_t(fdLimit), rlim_t(fdLimit)};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(5000)) << program.toStdString();
        return p.get();
    }

    QProcess* startTool(int fdLimit = 0) { return start(buildDir() + "/QM7_Cal", {}, fdLimit); }

    QString xdo(const QStringList& args) { return run("xdotool", args, env()); }

    // A visible window of that process with exactly that title; empty when none came in time
    // or the process ended first.
    QString window(QProcess* owner, const QString& title, std::chrono::milliseconds wait = 15s) {
        QString id;
        // Read once, before the wait: processId() turns 0 when the process ends, and xdotool takes
        // 0 for any process.
        const QString pid = QString::number(owner->processId());
        waitUntil(
            [&] {
                // Answering true here only ends the wait early; id is still empty, which tells the
                // caller that no window came.
                if (owner->state() == QProcess::NotRunning)
                    return true;
                // With --all both the pid and the name must match. Two copies have the same main
                // title, so a match on the name alone could return the other copy's window.
                id = xdo({"search", "--all", "--onlyvisible", "--pid", pid, "--name",
                          "^" + QRegularExpression::escape(title) + "$"})
                         .section('\n', 0, 0);
                return !id.isEmpty();
            },
            wait);
        return id;
    }

    // Top-level windows, the top-most first.
    QStringList stacking() {
        // Lines of the listing that start with "0x" are the children; the headings start with
        // words. Ids are turned from hexadecimal to decimal to compare equal to xdotool's, so
        // 0x200007 becomes "2097159".
        QStringList ids;
        for (const QString& line : run("xwininfo", {"-root", "-children"}, env()).split('\n')) {
            const QString t = line.trimmed();
            if (t.startsWith("0x"))
                ids << QString::number(t.section(' ', 0, 0).toULongLong(nullptr, 16));
        }
        return ids;
    }

    // Both must be listed: indexOf gives -1 for a missing window, which would otherwise count as
    // in front of everything.
    bool inFront(const QString& a, const QString& b) {
        const QStringList ids = stacking();
        return ids.contains(a) && ids.contains(b) && ids.indexOf(a) < ids.indexOf(b);
    }

    // Gives -1 while the process still runs after the wait and -2 when it crashed or was killed.
    // The state is looked at first because waitForFinished also returns false for a process that
    // has already ended.
    static int exitCodeOf(QProcess* p, std::chrono::milliseconds wait) {
        if (p->state() != QProcess::NotRunning && !p->waitForFinished(int(wait.count())))
            return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

    // Starts a first copy, then a second one: the second's box is answered with Return.
    std::pair<Outcome, Outcome> firstAndSecond() {
        Outcome first, second;
        // Kept in m_first so that the caller can stop this copy and read what it said.
        QProcess* a = m_first = startTool();
        const QString w = window(a, kMainTitle);
        first.window = !w.isEmpty();
        // A first copy without a window is expected to end by itself, so its exit is awaited
        // before the second one starts.
        if (!first.window)
            first.exitCode = exitCodeOf(a, 10s);
        QProcess* b = startTool();
        const QString box = window(b, kBoxTitle, 10s);
        second.box = !box.isEmpty();
        // Looked for even when the box was found, as a copy that shows both would be wrong. When
        // there is no box, the full 10 s above have passed or the process has ended.
        second.window = !window(b, kMainTitle, 1s).isEmpty();
        if (second.box) {
            // The key goes to whichever window has the focus, so the box must have it before
            // Return is sent; --sync waits for that.
            xdo({"windowfocus", "--sync", box});
            xdo({"key", "Return"});
        }
        // A copy with a main window is meant to keep running, so it is only glanced at and gives
        // -1; any other gets 10 s to end.
        second.exitCode = exitCodeOf(b, second.window ? 0s : 10s);
        // Looked at last, so a first copy that ended because of the second one shows up as
        // something other than -1.
        if (first.window)
            first.exitCode = exitCodeOf(a, 0s);
        return {first, second};
    }

    XServer m_x{130};
    ToolEnvironment m_tool;
    QTemporaryDir m_cache;
    QString m_runtime;      // the guard's directory
    QString m_runtimeOnly;  // XDG_RUNTIME_DIR when it is not the guard's directory
    QString m_cacheHome;
    // Points into m_processes and owns nothing; it is stale once that vector is cleared, until
    // firstAndSecond sets it again.
    QProcess* m_first = nullptr;
    // Declared last and so destroyed first, while the X server and the temporary directories still
    // exist.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// One row of the table: prepare sets the obstacle up before either copy starts, then first and
// second are what firstAndSecond must report. With said null, the first copy must print nothing
// containing "QM7_Cal: ".
struct GuardCase {
    const char* name;
    std::function<void(Guard&, const QString& runtime)> prepare;
    Outcome first, second;
    const char* said = nullptr;  // what the first copy says on stderr
};

// As the pair for first and second copy, kRuns with kAlreadyRunning means the guard works, and
// kRuns twice means that both copies run side by side without it.
const Outcome kRuns{.window = true, .box = false, .exitCode = -1};
const Outcome kAlreadyRunning{.window = false, .box = true, .exitCode = 1};
const Outcome kNobodyAnswers{.window = false, .box = false, .exitCode = 1};

// Adds obstacles that need a process or a listener. The table's lambdas get a Guard& and cast it
// to this class, which holds because the test that runs them is a GuardStates test.
class GuardStates : public Guard {
public:
    void holdLock(const QString& runtime) {
        // With -n the tool gives up at once if the lock is taken. The sleep only has to outlast
        // the case; the process is stopped at its end.
        QProcess* holder = start("flock", {"-n", runtime + "/QM7_Cal.lock", "sleep", "600"});
        ASSERT_TRUE(waitUntil([&] {
            const int fd = ::open((runtime + "/QM7_Cal.lock").toLocal8Bit(), O_RDONLY);
            // Trying to take the lock is the test for it: failure means another process has it. If
            // the try succeeds, the close gives the lock back before the next round.
            const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            return held || holder->state() == QProcess::NotRunning;
        }));
    }
    // SIGKILL leaves the copy no chance to clean up, so the files it made stay behind for the next
    // one. Waiting for its window first makes sure it had started fully.
    void killedCopy() {
        QProcess* copy = startTool();
        ASSERT_FALSE(window(copy, kMainTitle).isEmpty());
        ::kill(pid_t(copy->processId()), SIGKILL);
        copy->waitForFinished(5000);
    }
    // Listens at the guard's socket path from within the test process, and nothing here replies to
    // a peer.
    QLocalServer m_foreign;
};

TEST_F(GuardStates, NothingLeftInTheGuardsWayJamsItOrSwitchesItOff) {
    // Makes a prepare function that only points the guard at another directory. The path is
    // captured by value because the function outlives this call.
    const auto withRuntime = [](QString path) {
        return [path](Guard& g, const QString&) { g.m_runtime = path; };
    };
    QTemporaryDir scratch;
    const QString open = scratch.filePath("open");
    QDir().mkpath(open);
    ::chmod(open.toLocal8Bit(), 0777);
    const QString foreign = scratch.filePath("foreign");
    QDir().mkpath(foreign);
    ::chmod(foreign.toLocal8Bit(), 0700);
    // Only root can give a directory away. For other users it stays their own with mode 0700, so
    // that case then expects a working guard.
    const bool root = ::geteuid() == 0;
    if (root)
        ::chown(foreign.toLocal8Bit(), 65534, 65534);
    // Pads the path to exactly 100 characters. From 22, each round adds a slash and 20 letters:
    // 43, 64, 85; the last adds a slash and min(20, 14) letters, which makes 100. A temporary path
    // already longer than that fails the check below.
    QString deep = scratch.path();
    while (deep.size() < 100)
        deep += "/" + QString(std::min<qsizetype>(20, 100 - deep.size() - 1), 'd');
    QDir().mkpath(deep);
    ::chmod(deep.toLocal8Bit(), 0700);
    ASSERT_EQ(deep.size(), 100);
    makeFile(scratch.filePath("file"), "not a directory");

    // The directories made above lie in scratch, outside what is wiped between cases, so they last
    // for the whole table.
    const GuardCase cases[] = {
        {"lock empty", [](Guard&, const QString& r) { makeFile(r + "/QM7_Cal.lock", ""); }, kRuns,
         kAlreadyRunning},
        {"lock garbage",
         [](Guard&, const QString& r) { makeFile(r + "/QM7_Cal.lock", "\x01\xffgarbage\n\n9x"); },
         kRuns, kAlreadyRunning},
        {"lock unreadable",
         [](Guard&, const QString& r) {
             // Mode 0 keeps an ordinary user from opening the file; root can open it all the same.
             makeFile(r + "/QM7_Cal.lock", "1\n");
             ::chmod((r + "/QM7_Cal.lock").toLocal8Bit(), 0);
         },
         kRuns, kAlreadyRunning},
        {"lock a directory", [](Guard&, const QString& r) { QDir(r).mkdir("QM7_Cal.lock"); }, kRuns,
         kAlreadyRunning},
        {"lock a symbolic link",
         [](Guard&, const QString& r) { QFile::link("/nonexistent", r + "/QM7_Cal.lock"); }, kRuns,
         kAlreadyRunning},
        {"lock held by a live process without a socket",
         [](Guard& g, const QString& r) { static_cast<GuardStates&>(g).holdLock(r); },
         kNobodyAnswers, kNobodyAnswers},
        {"left by a killed copy",
         [](Guard& g, const QString&) { static_cast<GuardStates&>(g).killedCopy(); }, kRuns,
         kAlreadyRunning},
        {"socket path a directory",
         [](Guard&, const QString& r) { QDir(r).mkpath("QM7_Cal.socket/inside"); }, kRuns,
         kAlreadyRunning, "moved the directory"},
        {"socket path a foreign file",
         [](Guard&, const QString& r) { makeFile(r + "/QM7_Cal.socket", "foreign"); }, kRuns,
         kAlreadyRunning},
        {"socket path a foreign listener",
         [](Guard& g, const QString& r) {
             ASSERT_TRUE(static_cast<GuardStates&>(g).m_foreign.listen(r + "/QM7_Cal.socket"));
         },
         kRuns, kAlreadyRunning},
        // Made, private, on starting.
        {"guard directory missing", withRuntime(scratch.filePath("missing")), kRuns,
         kAlreadyRunning},
        {"guard directory path of 100 characters", withRuntime(deep), kRuns, kAlreadyRunning},
        // No other place to fall back on: a copy there would not see one in the usual place.
        {"guard directory missing where it cannot be made",
         withRuntime(scratch.filePath("file") + "/missing"), kRuns, kRuns,
         "cannot be used (Not a directory)"},
        {"guard directory a file", withRuntime(scratch.filePath("file")), kRuns, kRuns,
         "cannot be used (Not a directory)"},
        {"guard directory mode 0777", withRuntime(open), kRuns, kRuns,
         "cannot be used (mode 0777, not private)"},
        {"guard directory of another user", withRuntime(foreign), kRuns,
         root ? kRuns : kAlreadyRunning, root ? "cannot be used (owned by another user)" : nullptr},
        // Where it is for the copies started, the runtime and cache directories play no part.
        {"runtime and cache directories unusable",
         [&](Guard& g, const QString&) {
             // QM7_CAL_GUARD_DIR still names the fresh private directory here; only the two XDG
             // variables are spoilt.
             g.m_runtimeOnly = open;
             g.m_cacheHome = scratch.filePath("file");
         },
         kRuns, kAlreadyRunning},
    };
    // Kept aside because some cases replace m_runtime; each round starts by putting this one back.
    const QString runtime = m_runtime;
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runtime directory and cache for every case.
        QDir(runtime).removeRecursively();
        QDir().mkpath(runtime);
        ::chmod(runtime.toLocal8Bit(), 0700);
        QDir(m_cache.path()).removeRecursively();
        QDir().mkpath(m_cache.path());
        m_runtime = runtime;
        m_runtimeOnly.clear();
        m_cacheHome.clear();
        c.prepare(*this, runtime);

        const auto [first, second] = firstAndSecond();
        // Stopped before reading so that its output is complete. The exit codes were taken
        // earlier, so the stop does not alter them.
        StopProcess(*m_first);
        const QString said = QString::fromLocal8Bit(m_first->readAll());
        EXPECT_EQ(first.window, c.first.window);
        EXPECT_EQ(first.box, c.first.box);
        EXPECT_EQ(first.exitCode, c.first.exitCode) << said.toStdString();
        EXPECT_EQ(second.window, c.second.window);
        EXPECT_EQ(second.box, c.second.box);
        EXPECT_EQ(second.exitCode, c.second.exitCode);
        if (c.said)
            EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
        else
            EXPECT_FALSE(said.contains("QM7_Cal: ")) << said.toStdString();
        // Helpers and second copies must be gone too, or a lock holder or a running copy would
        // reach into the next case.
        for (auto& p : m_processes)
            StopProcess(*p);
        m_processes.clear();
        // Closed so that the server can listen again and no listener is left for later cases.
        m_foreign.close();
        ::chmod((runtime + "/QM7_Cal.lock").toLocal8Bit(), 0600);
    }
}

// Connects count times to path, each connection waiting its turn in the listener's queue;
// the descriptors stay open until closed. Answers how many connected.
int flood(const QString& path, int count, std::vector<int>& fds) {
    // Zeroed, so the copied path ends in a null byte. The path must be shorter than sun_path, as
    // the copy does not check its length.
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(name.sun_path, bytes.constData(), size_t(bytes.size()));
    int connected = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Running out of descriptors in the test process ends the flood early, and the smaller
        // count tells the caller.
        if (fd < 0)
            break;
        // Connecting blocks while the listener's queue is full; the send timeout limits that to 2
        // s, after which the connection counts as failed.
        const timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) == 0)
            ++connected;
        // Kept even when connecting failed, so that the caller closes every descriptor that was
        // opened.
        fds.push_back(fd);
    }
    return connected;
}

// Counts the entries under /proc, one for each open descriptor. A process that is gone gives 0, so
// a low figure means something only while the process is known to run.
int openDescriptors(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

TEST_F(Guard, AFloodOfConnectionsNeverMakesTheRunningCopyUnreachable) {
    // The limit of 1024 is below the 1100 connections that follow, so a copy that kept them all
    // open would run out of descriptors.
    QProcess* first = startTool(1024);
    const QString w = window(first, kMainTitle);
    ASSERT_FALSE(w.isEmpty()) << first->readAll().data();
    QProcess* cover = start("xmessage", {"-geometry", "1024x768+0+0", "-title", "cover", "cover"});
    QString c;  // xmessage names no process on its window
    waitUntil([&] {
        c = xdo({"search", "--onlyvisible", "--name", "^cover$"});
        return !c.isEmpty() || cover->state() == QProcess::NotRunning;
    });
    ASSERT_FALSE(c.isEmpty());
    // The cover must start in front, or finding the main window in front later would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return inFront(c, w); }));

    std::vector<int> peers;
    EXPECT_EQ(flood(m_runtime + "/QM7_Cal.socket", 1100, peers), 1100);
    // Gives the running copy time to take up connections before its descriptors are counted.
    QTest::qWait(500);
    EXPECT_LT(openDescriptors(first->processId()), 200) << "the peers it serves are not bounded";

    // Started while all the flood's descriptors are still open; they are closed only at the end of
    // the test.
    QProcess* second = startTool();
    const QString box = window(second, kBoxTitle, 10s);
    ASSERT_FALSE(box.isEmpty()) << second->readAll().data();
    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});
    EXPECT_EQ(exitCodeOf(second, 10s), 1);
    EXPECT_TRUE(waitUntil([&] { return inFront(w, c); }, 5s))
        << "the running copy did not come forward";
    EXPECT_EQ(first->state(), QProcess::Running);
    for (int fd : peers)
        ::close(fd);
}

// Destroys a window as any X client can.
bool destroyWindow(const QString& display, const QString& id) {
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    // xcb_connect returns an object even when it fails, and that object must be released as well.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_void_cookie_t cookie = xcb_destroy_window_checked(connection, id.toUInt());
    // Waits for the server's verdict, so a true result means the window is already gone and not
    // merely that the request was sent.
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const bool destroyed = error == nullptr;
    free(error);
    xcb_disconnect(connection);
    return destroyed;
}

TEST_F(Guard, AWindowDestroyedByAnotherClientEndsTheProgramAndFreesPortAndGuard) {
    QProcess* sim = start(buildDir() + "/sim/qm7-sim", {"--link", "COM3"});
    QByteArray transcript;
    const auto received = [&](const QByteArray& command) {
        // readAll empties the process's buffer, so the output is gathered in transcript; otherwise
        // a command read in one poll would be lost to the next.
        transcript += sim->readAll();
        return transcript.contains("] " + command + "\n");
    };
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(m_tool.configPath("QM7_Cal/ports/COM3")); }));
    // The link's target is the device itself, and the lock file and the claim below go by that
    // path.
    const QString device = QFileInfo(m_tool.configPath("QM7_Cal/ports/COM3")).symLinkTarget();

    QProcess* tool = startTool();
    const QString w = window(tool, kMainTitle);
    ASSERT_FALSE(w.isEmpty());
    // A click may come before the window is ready for it, so it is repeated until the simulator
    // reports the command.
    ASSERT_TRUE(waitUntil(
        [&] {
            xdo({"mousemove", "--window", w, QString::number(kCheckBtn.x()),
                 QString::number(kCheckBtn.y()), "click", "1"});
            return waitUntil([&] { return received("D?"); }, 1s);
        },
        20s))
        << transcript.data();
    // Shows that the port is really held now; without this, finding no lock file afterwards would
    // prove nothing.
    ASSERT_TRUE(QFile::exists(LibraryLockFilePath(device)));

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(destroyWindow(m_x.display(), w));
    ASSERT_TRUE(tool->waitForFinished(5000)) << "the program lives on without its window";
    // The wait above allows 5 s so that a slow end is told apart from none; the end itself must
    // come within 1 s.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool->exitCode(), 0) << tool->readAll().data();

    EXPECT_FALSE(QFile::exists(LibraryLockFilePath(device)));
    // Takes the port as another program would, which shows that it is free beyond the missing lock
    // file.
    TPortClaim claim;
    EXPECT_TRUE(claim.take(device)) << claim.reason().toStdString();
    // Opened without O_CREAT, so the lock file must still exist: with no file the descriptor is -1
    // and the flock check fails too.
    const int lock = ::open((m_runtime + "/QM7_Cal.lock").toLocal8Bit(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the guard is still held";
    ::close(lock);
    EXPECT_FALSE(QFile::exists(m_runtime + "/QM7_Cal.socket"));
}

}  // namespace
