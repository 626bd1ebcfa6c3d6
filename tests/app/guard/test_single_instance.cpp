// The single-instance guard: in-process for its directory and its socket, and with real copies
// of the program for a killed copy's leftovers and for two copies started at once.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "app/Guard.h"
#include "platform/SingleInstance.h"
#include "tests/harness/Fixtures.h"
#include "tests/harness/ToolProcess.h"

namespace {

TEST(SingleInstanceGuard, LockAndSocketLiveInTheGuardsPrivateFolder) {
    SingleInstance guard;
    ASSERT_TRUE(mayRun(guard));
    const QFileInfo socket(guard.socketPath());
    const QFileInfo dir(socket.absolutePath());
    EXPECT_EQ(dir.absoluteFilePath(),
              QFileInfo(qgetenv(SingleInstance::kDirVariable)).absoluteFilePath());
    EXPECT_EQ(dir.ownerId(), getuid());
    EXPECT_EQ(dir.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::Permissions());
    EXPECT_TRUE(socket.exists());
    EXPECT_TRUE(QFile::exists(dir.absoluteFilePath() + "/QM7_Cal.lock"));
}

// What the guard makes must be the user's alone (a directory of mode 0700 that only the user
// enters); a place it cannot trust it never uses, nor any other place instead.
TEST(SingleInstanceGuard, WhatTheGuardCreatesIsPrivateToTheUser) {
    QTemporaryDir scratch;
    const QString open = scratch.filePath("open");
    ASSERT_TRUE(QDir().mkpath(open));
    ::chmod(QFile::encodeName(open).constData(), 0777);
    const struct {
        QString directory;
        bool used;
    } cases[] = {{scratch.filePath("missing"), true},
                 {open, false},
                 {scratch.filePath("absent/deeper"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory.toStdString());
        SingleInstance guard(c.directory);
        ASSERT_TRUE(mayRun(guard));
        if (!c.used) {
            EXPECT_TRUE(guard.directory().isEmpty()) << guard.directory().toStdString();
            continue;
        }
        ASSERT_EQ(guard.directory(), c.directory);
        struct stat dir {};
        ASSERT_EQ(::lstat(QFile::encodeName(guard.directory()).constData(), &dir), 0);
        EXPECT_TRUE(S_ISDIR(dir.st_mode));
        EXPECT_EQ(dir.st_uid, ::getuid());
        EXPECT_EQ(dir.st_mode & 07777, 0700u);
        for (const QString& name : {guard.socketPath(), guard.directory() + "/QM7_Cal.lock"}) {
            struct stat entry {};
            ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &entry), 0)
                << name.toStdString();
            EXPECT_EQ(entry.st_uid, ::getuid()) << name.toStdString();
        }
    }
}

// Every session of the user finds the same folder, whatever its environment says: it comes
// from the user database, under the user's home, private, and named after the machine.
TEST(SingleInstanceGuard, TheUsersFolderComesFromTheUserNotTheEnvironment) {
    const QByteArray saved = qgetenv(SingleInstance::kDirVariable);
    qunsetenv(SingleInstance::kDirVariable);
    QTemporaryDir elsewhere;
    QStringList seen;
    for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
        const QByteArray was = qgetenv(variable);
        qputenv(variable, elsewhere.path().toLocal8Bit());
        SingleInstance guard;
        mayRun(guard);  // a running copy of the user's may hold it
        seen << guard.directory();
        qputenv(variable, was);
    }
    qputenv(SingleInstance::kDirVariable, saved);
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const QString expected =
        QFile::decodeName(user->pw_dir) + "/.cache/QM7_Cal/" + QSysInfo::machineHostName();
    for (const QString& dir : seen)
        EXPECT_EQ(dir, expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A lock that cannot be made at all (here: its directory is a plain file) must not keep the
// technician out as if another copy were running.
TEST(SingleInstanceGuard, ALockThatCannotBeMadeDoesNotBlockTheStart) {
    QTemporaryDir dir;
    QFile notADirectory(dir.filePath("file"));
    ASSERT_TRUE(notADirectory.open(QIODevice::WriteOnly));
    notADirectory.close();
    SingleInstance guard(notADirectory.fileName());
    EXPECT_TRUE(mayRun(guard));
}

TEST(SingleInstanceGuard, OnlyTheExactRequestBringsTheWindowForward) {
    QTemporaryDir dir;
    SingleInstance guard(dir.path());
    ASSERT_TRUE(mayRun(guard));
    SingleInstance second(dir.path());
    EXPECT_FALSE(mayRun(second));
    QSignalSpy shown(&guard, &SingleInstance::showRequested);
    const QByteArray others[] = {"hello\n",
                                 "SHOW\n",
                                 "show\r\n",
                                 " show\n",
                                 "shows\n",
                                 QByteArray(100000, 's'),
                                 QByteArray("show", 4) + '\0'};
    for (const QByteArray& message : others) {
        SCOPED_TRACE(message.left(16).toStdString());
        QLocalSocket peer;
        peer.connectToServer(guard.socketPath());
        ASSERT_TRUE(peer.waitForConnected(1000));
        peer.write(message);
        // The running copy drops the peer once it has read enough to judge.
        ASSERT_TRUE(waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_EQ(shown.count(), 0);
    bool boxShown = false;
    EXPECT_TRUE(second.bringRunningCopyForward([&] { boxShown = true; }));
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(waitUntil([&] { return shown.count() == 1; }));
}

// A hand-over is answered: taken with the running copy's process id, or refused with its
// reason; a copy that never answers is told apart from both. The second start's side runs on a
// thread of its own, since the running copy answers from this thread's event loop.
TEST(SingleInstanceGuard, AHandOverIsAnsweredTakenOrRefused) {
    using Kind = SingleInstance::HandOverAnswer::Kind;
    QTemporaryDir dir;
    SingleInstance guard(dir.path());
    ASSERT_TRUE(mayRun(guard));
    SingleInstance second(dir.path());
    EXPECT_FALSE(mayRun(second));
    QList<QByteArray> taken;
    QString refusal;
    guard.setHandOverTaker([&](const QList<QByteArray>& lines) {
        taken = lines;
        return refusal;
    });
    const auto handOver = [&](const QList<QByteArray>& lines) {
        SingleInstance::HandOverAnswer answer;
        std::atomic<bool> done = false;
        std::thread peer([&] {
            answer = second.handOver(lines);
            done = true;
        });
        waitUntil([&] { return done.load(); }, 10s);
        peer.join();
        return answer;
    };

    SingleInstance::HandOverAnswer answer = handOver({"unit SN-0043", "reference R-7 cert. 12"});
    EXPECT_EQ(answer.kind, Kind::Taken);
    EXPECT_EQ(answer.pid, qint64(::getpid()));
    EXPECT_EQ(taken, (QList<QByteArray>{"unit SN-0043", "reference R-7 cert. 12"}));

    refusal = QStringLiteral("unit: longer than 100 characters");
    answer = handOver({"unit " + QByteArray(101, 'x')});
    EXPECT_EQ(answer.kind, Kind::Refused);
    EXPECT_EQ(answer.why, refusal);

    // A copy whose event loop never turns: no answer, after the answer's time-out.
    answer = second.handOver({"unit SN-0044"});
    EXPECT_EQ(answer.kind, Kind::NoAnswer);
}

// What a raw peer on the channel is answered: the whole answer line, or what came before the
// running copy hung up. The peer runs on a thread of its own, as a second start would.
QByteArray rawAnswer(const QString& socketPath, const QByteArray& request) {
    QByteArray answer;
    std::atomic<bool> done = false;
    std::thread peer([&] {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(2000)) {
            socket.write(request);
            socket.waitForBytesWritten(5000);
            while (!answer.contains('\n') && socket.waitForReadyRead(5000))
                answer += socket.readAll();
        }
        done = true;
    });
    waitUntil([&] { return done.load(); }, 20s);
    peer.join();
    return answer;
}

// A request read after its sender stopped waiting (the running copy was stopped, or its loop
// held up) is never taken: its sender was told that nothing was handed over. One that does not
// say how long its sender waits, or names a time that is past, is refused in so many words.
TEST(SingleInstanceGuard, AHandOverReadAfterItsSenderGaveUpIsNeverTaken) {
    using Kind = SingleInstance::HandOverAnswer::Kind;
    QTemporaryDir dir;
    SingleInstance guard(dir.path());
    ASSERT_TRUE(mayRun(guard));
    SingleInstance second(dir.path());
    EXPECT_FALSE(mayRun(second));
    QList<QList<QByteArray>> taken;
    guard.setHandOverTaker([&](const QList<QByteArray>& lines) {
        taken << lines;
        return QString();
    });

    // The running copy's loop does not turn while its sender waits.
    EXPECT_EQ(second.handOver({"unit SN-LATE"}).kind, Kind::NoAnswer);
    SingleInstance::HandOverAnswer answer;
    std::atomic<bool> done = false;
    std::thread peer([&] {
        answer = second.handOver({"unit SN-NEXT"});
        done = true;
    });
    waitUntil([&] { return done.load(); }, 10s);
    peer.join();
    EXPECT_EQ(answer.kind, Kind::Taken);
    EXPECT_FALSE(waitUntil([&] { return taken.size() > 1; }, 1s));
    EXPECT_EQ(taken, (QList<QList<QByteArray>>{{"unit SN-NEXT"}}));

    const QByteArray now = QByteArray::number(SingleInstance::monotonicNow());
    const QByteArray past = QByteArray::number(SingleInstance::monotonicNow() - 10000);
    const struct {
        QByteArray request, answer;
    } refused[] = {
        {"unit SN-X\ntake\n", "refused the request does not say how long its sender waits\n"},
        {"unit SN-X\nwaits soon from " + now + "\ntake\n",
         "refused the request does not say how long its sender waits\n"},
        {"waits 5000 from " + now + "\nunit SN-X\nwaits 5000 from " + now + "\ntake\n",
         "refused the request does not say how long its sender waits\n"},
        {"unit SN-X\nwaits 5000 from " +
             QByteArray::number(SingleInstance::monotonicNow() + 60000) + "\ntake\n",
         "refused the request's time is not of this machine's clock\n"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(rawAnswer(guard.socketPath(), c.request), c.answer) << c.request.data();
    const QByteArray late =
        rawAnswer(guard.socketPath(), "unit SN-X\nwaits 5000 from " + past + "\ntake\n");
    EXPECT_TRUE(late.startsWith("refused the request came ")) << late.data();
    EXPECT_TRUE(late.endsWith(" ms too late: its sender no longer waits\n")) << late.data();
    EXPECT_EQ(rawAnswer(guard.socketPath(), "unit SN-Y\nwaits 5000 from " + now + "\ntake\n"),
              "taken " + QByteArray::number(::getpid()) + "\n");
    EXPECT_EQ(taken, (QList<QList<QByteArray>>{{"unit SN-NEXT"}, {"unit SN-Y"}}));
}

// Real copies of the program, headless, sharing a private runtime directory.
class Copies : public ::testing::Test {
protected:
    void SetUp() override {
        m_binary = buildDir() + "/QM7_Cal";
        ASSERT_TRUE(QFile::exists(m_binary)) << "build QM7_Cal first";
        ASSERT_TRUE(m_tool.isValid());
    }

    void TearDown() override {
        for (auto& p : m_processes) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    QProcess* start(const QStringList& args = {}) {
        auto& p = m_processes.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(m_tool.env());
        p->start(m_binary, args);
        return p.get();
    }

    // The process id in the lock, 0 when there is none.
    qint64 lockHolder() const {
        QLockFile lock(m_tool.runtimePath("QM7_Cal.lock"));
        qint64 pid = 0;
        QString host, app;
        return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
    }

    bool listening() const {
        QLocalSocket peer;
        peer.connectToServer(m_tool.runtimePath("QM7_Cal.socket"));
        return peer.waitForConnected(1000);
    }

    QString m_binary;
    ToolEnvironment m_tool;  // its runtime directory is 0700, as the user's is
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The case with the real binary: a hand-over to a stopped copy is told that nothing
// was handed over, and the copy, going on, does not take it; what it is handed next it takes.
// With ask_unit = yes the unit in force is kept in a file, which shows what the copy took. A
// request line of 10 MB and a unit that is not UTF-8 on the channel change nothing either.
TEST_F(Copies, AHandOverToAStoppedCopyIsNeverTakenLater) {
    ASSERT_TRUE(QDir().mkpath(m_tool.labConfigPath("QM7_Cal")));
    QFile lab(m_tool.labConfigPath("QM7_Cal/QM7_Cal.conf"));
    ASSERT_TRUE(lab.open(QIODevice::WriteOnly));
    lab.write("ask_unit = yes\n");
    lab.close();
    const QString kept = QFileInfo(m_tool.recordPath()).path() + "/in-force.conf";
    QProcess* running = start({"--unit", "SN-FIRST"});
    ASSERT_TRUE(waitUntil([&] { return lockHolder() == running->processId(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return listening(); }));
    const auto handOver = [&](const QStringList& args) {
        return answerOf(m_binary, args, m_tool.env(), 20s);
    };
    ASSERT_EQ(handOver({"--unit", "SN-SEEN"}).exitCode, 0);

    ::kill(pid_t(running->processId()), SIGSTOP);
    const ProcessAnswer late = handOver({"--unit", "SN-LATE"});
    ::kill(pid_t(running->processId()), SIGCONT);
    EXPECT_EQ(late.exitCode, 1);
    EXPECT_TRUE(late.err.contains("nothing was handed over")) << late.err.toStdString();

    const QByteArray stamp = QByteArray::number(SingleInstance::monotonicNow());
    EXPECT_EQ(rawAnswer(m_tool.runtimePath("QM7_Cal.socket"), "unit " + QByteArray(10 << 20, 'x')),
              "");
    EXPECT_EQ(rawAnswer(m_tool.runtimePath("QM7_Cal.socket"),
                        "unit SN-\xff\xfe\nwaits 5000 from " + stamp + "\ntake\n"),
              "refused unit: not valid UTF-8\n");
    const ProcessAnswer next = handOver({"--reference", "R-NEXT"});
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray keptNow = file.readAll();
    EXPECT_TRUE(keptNow.contains("SN-SEEN")) << keptNow.data();
    EXPECT_TRUE(keptNow.contains("R-NEXT")) << keptNow.data();
    EXPECT_FALSE(keptNow.contains("SN-LATE")) << keptNow.data();
    EXPECT_EQ(running->state(), QProcess::Running);
}

TEST_F(Copies, LockAndSocketLeftByAKilledCopyDoNotBlockTheNextStart) {
    QProcess* first = start();
    ASSERT_TRUE(waitUntil([&] { return lockHolder() == first->processId(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return listening(); }));
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(5000));
    ASSERT_TRUE(QFile::exists(m_tool.runtimePath("QM7_Cal.lock")));
    ASSERT_TRUE(QFile::exists(m_tool.runtimePath("QM7_Cal.socket")));

    QProcess* next = start();
    ASSERT_TRUE(waitUntil([&] { return lockHolder() == next->processId(); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return listening(); }));
    EXPECT_EQ(next->state(), QProcess::Running);
}

// Of two copies started together exactly one takes the lock and listens; the other never does.
// It exits with 1, at once when it reached nobody, or after the "already running" box, which
// nobody answers here, so it is stopped once the winner is known.
TEST_F(Copies, OfTwoCopiesStartedTogetherExactlyOneRuns) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess* a = start();
        QProcess* b = start();
        ASSERT_TRUE(waitUntil(
            [&] {
                const qint64 holder = lockHolder();
                return holder != 0 && (holder == a->processId() || holder == b->processId());
            },
            30s));
        QProcess* winner = lockHolder() == a->processId() ? a : b;
        QProcess* loser = winner == a ? b : a;
        ASSERT_TRUE(waitUntil([&] { return listening(); }));
        if (loser->state() == QProcess::NotRunning) {
            EXPECT_EQ(loser->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(loser->exitCode(), 1);
        }
        EXPECT_EQ(lockHolder(), winner->processId());
        EXPECT_EQ(winner->state(), QProcess::Running);
        for (QProcess* p : {loser, winner}) {
            p->kill();
            p->waitForFinished(5000);
        }
        m_processes.clear();
    }
}

}  // namespace
