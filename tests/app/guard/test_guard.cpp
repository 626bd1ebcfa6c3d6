// The single-instance guard with real copies of the program on a private X server, driven
// through it with xdotool: against what other programs and users can leave in its way, a flood
// of connections and a main window destroyed by another X client; a second copy's box and the
// running copy brought forward, two copies started at once, a lock held with nobody listening,
// one copy per user whatever the session, and the guard given up only after the port.
// (The guard in-process and a killed copy's leftovers: test_single_instance.cpp beside it.)
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include "platform/PortClaim.h"
#include "platform/linux/LockFiles.h"
#include "tests/harness/Desktop.h"
#include "tests/harness/Fixtures.h"
#include "tests/harness/ToolProcess.h"

namespace {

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

class Guard : public ::testing::Test {
public:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xmessage", "flock"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is missing; scripts/install-deps installs it";
        }
        ASSERT_TRUE(QFile::exists(buildDir() + "/QM7_Cal")) << "build QM7_Cal first";
        ASSERT_TRUE(m_x.start()) << "no X server could be started";
        ASSERT_TRUE(m_tool.isValid() && m_cache.isValid());
        m_tool.setDisplay(m_x.display());
        m_runtime = m_tool.runtimePath("");
        m_runtime.chop(1);
    }

    void TearDown() override {
        for (auto& p : m_processes)
            stopProcess(*p);
    }

    QProcessEnvironment env() const {
        QProcessEnvironment e = m_tool.env();
        e.insert("XDG_RUNTIME_DIR", m_runtimeOnly.isEmpty() ? m_runtime : m_runtimeOnly);
        e.insert("QM7_CAL_GUARD_DIR", m_runtime);
        e.insert("XDG_CACHE_HOME", m_cacheHome.isEmpty() ? m_cache.path() : m_cacheHome);
        return e;
    }

    QProcess* start(const QString& program, const QStringList& args = {}, int fdLimit = 0) {
        auto& p = m_processes.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(env());
        p->setProcessChannelMode(QProcess::MergedChannels);
        if (fdLimit) {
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
        const QString pid = QString::number(owner->processId());
        waitUntil(
            [&] {
                if (owner->state() == QProcess::NotRunning)
                    return true;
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
        QStringList ids;
        for (const QString& line : run("xwininfo", {"-root", "-children"}, env()).split('\n')) {
            const QString t = line.trimmed();
            if (t.startsWith("0x"))
                ids << QString::number(t.section(' ', 0, 0).toULongLong(nullptr, 16));
        }
        return ids;
    }

    bool inFront(const QString& a, const QString& b) {
        const QStringList ids = stacking();
        return ids.contains(a) && ids.contains(b) && ids.indexOf(a) < ids.indexOf(b);
    }

    static int exitCodeOf(QProcess* p, std::chrono::milliseconds wait) {
        if (p->state() != QProcess::NotRunning && !p->waitForFinished(int(wait.count())))
            return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

    // Starts a first copy, then a second one: the second's box is answered with Return.
    std::pair<Outcome, Outcome> firstAndSecond() {
        Outcome first, second;
        QProcess* a = m_first = startTool();
        const QString w = window(a, kMainTitle);
        first.window = !w.isEmpty();
        if (!first.window)
            first.exitCode = exitCodeOf(a, 10s);
        QProcess* b = startTool();
        const QString box = window(b, kBoxTitle, 10s);
        second.box = !box.isEmpty();
        second.window = !window(b, kMainTitle, 1s).isEmpty();
        if (second.box) {
            xdo({"windowfocus", "--sync", box});
            xdo({"key", "Return"});
        }
        second.exitCode = exitCodeOf(b, second.window ? 0s : 10s);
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
    QProcess* m_first = nullptr;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

struct GuardCase {
    const char* name;
    std::function<void(Guard&, const QString& runtime)> prepare;
    Outcome first, second;
    const char* said = nullptr;  // what the first copy says on stderr
};

const Outcome kRuns{.window = true, .box = false, .exitCode = -1};
const Outcome kAlreadyRunning{.window = false, .box = true, .exitCode = 1};
const Outcome kNobodyAnswers{.window = false, .box = false, .exitCode = 1};

class GuardStates : public Guard {
public:
    void holdLock(const QString& runtime) {
        // --no-fork: the holder is the sleep itself, so that ending it ends all of it.
        QProcess* holder =
            start("flock", {"--no-fork", "-n", runtime + "/QM7_Cal.lock", "sleep", "600"});
        ASSERT_TRUE(waitUntil([&] {
            const int fd = ::open((runtime + "/QM7_Cal.lock").toLocal8Bit(), O_RDONLY);
            const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            return held || holder->state() == QProcess::NotRunning;
        }));
    }
    void killedCopy() {
        QProcess* copy = startTool();
        ASSERT_FALSE(window(copy, kMainTitle).isEmpty());
        ::kill(pid_t(copy->processId()), SIGKILL);
        copy->waitForFinished(5000);
    }
    QLocalServer m_foreign;
};

TEST_F(GuardStates, NothingLeftInTheGuardsWayJamsItOrSwitchesItOff) {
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
    const bool root = ::geteuid() == 0;
    if (root)
        ::chown(foreign.toLocal8Bit(), 65534, 65534);
    QString deep = scratch.path();
    while (deep.size() < 100)
        deep += "/" + QString(std::min<qsizetype>(20, 100 - deep.size() - 1), 'd');
    QDir().mkpath(deep);
    ::chmod(deep.toLocal8Bit(), 0700);
    ASSERT_EQ(deep.size(), 100);
    makeFile(scratch.filePath("file"), "not a directory");

    const GuardCase cases[] = {
        {"lock empty", [](Guard&, const QString& r) { makeFile(r + "/QM7_Cal.lock", ""); }, kRuns,
         kAlreadyRunning},
        {"lock garbage",
         [](Guard&, const QString& r) { makeFile(r + "/QM7_Cal.lock", "\x01\xffgarbage\n\n9x"); },
         kRuns, kAlreadyRunning},
        {"lock unreadable",
         [](Guard&, const QString& r) {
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
             g.m_runtimeOnly = open;
             g.m_cacheHome = scratch.filePath("file");
         },
         kRuns, kAlreadyRunning},
    };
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
        stopProcess(*m_first);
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
        for (auto& p : m_processes)
            stopProcess(*p);
        m_processes.clear();
        m_foreign.close();
        ::chmod((runtime + "/QM7_Cal.lock").toLocal8Bit(), 0600);
    }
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

// Connects count times to path, each connection waiting its turn in the listener's queue;
// the descriptors stay open until closed. Answers how many connected.
int flood(const QString& path, int count, std::vector<int>& fds) {
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(name.sun_path, bytes.constData(), size_t(bytes.size()));
    int connected = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        const timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) == 0)
            ++connected;
        fds.push_back(fd);
    }
    return connected;
}

int openDescriptors(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

TEST_F(Guard, AFloodOfConnectionsNeverMakesTheRunningCopyUnreachable) {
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
    ASSERT_TRUE(waitUntil([&] { return inFront(c, w); }));

    std::vector<int> peers;
    EXPECT_EQ(flood(m_runtime + "/QM7_Cal.socket", 1100, peers), 1100);
    QTest::qWait(500);
    EXPECT_LT(openDescriptors(first->processId()), 200) << "the peers it serves are not bounded";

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

TEST_F(Guard, AWindowDestroyedByAnotherClientEndsTheProgramAndFreesPortAndGuard) {
    QProcess* sim = start(buildDir() + "/sim/qm7-sim", {"--link", "COM3"});
    QByteArray transcript;
    const auto received = [&](const QByteArray& command) {
        transcript += sim->readAll();
        return transcript.contains("] " + command + "\n");
    };
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(m_tool.configPath("QM7_Cal/ports/COM3")); }));
    const QString device = QFileInfo(m_tool.configPath("QM7_Cal/ports/COM3")).symLinkTarget();

    QProcess* tool = startTool();
    const QString w = window(tool, kMainTitle);
    ASSERT_FALSE(w.isEmpty());
    ASSERT_TRUE(waitUntil(
        [&] {
            xdo({"mousemove", "--window", w, QString::number(kCheckBtn.center().x()),
                 QString::number(kCheckBtn.center().y()), "click", "1"});
            return waitUntil([&] { return received("D?"); }, 1s);
        },
        20s))
        << transcript.data();
    ASSERT_TRUE(QFile::exists(libraryLockFilePath(device)));

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(destroyWindow(m_x.display(), w));
    ASSERT_TRUE(tool->waitForFinished(5000)) << "the program lives on without its window";
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool->exitCode(), 0) << tool->readAll().data();

    EXPECT_FALSE(QFile::exists(libraryLockFilePath(device)));
    PortClaim claim;
    EXPECT_TRUE(claim.take(device)) << claim.reason().toStdString();
    const int lock = ::open((m_runtime + "/QM7_Cal.lock").toLocal8Bit(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the guard is still held";
    ::close(lock);
    EXPECT_FALSE(QFile::exists(m_runtime + "/QM7_Cal.socket"));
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
    // A bus that is not there: without one, libdbus autolaunches a session bus daemon (where
    // dbus-x11 is installed) that outlives the tool, and strace -f waits for it.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_tool.runtimePath("no-session-bus"));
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
    ASSERT_TRUE(QFile::exists(libraryLockFilePath(device)));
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
    const qsizetype port = lineOf(QFileInfo(libraryLockFilePath(device)).fileName());
    const qsizetype guard = lineOf("QM7_Cal.socket");
    ASSERT_GE(port, 0) << "the port's lock file was never removed\n"
                       << calls.join('\n').toStdString();
    ASSERT_GE(guard, 0) << "the guard's socket was never removed";
    EXPECT_LT(port, guard) << calls.join('\n').toStdString();
}

}  // namespace
