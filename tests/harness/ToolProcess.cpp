/*
 * Runs real programs as child processes for tests, and gives them a private X display and a
 * private set of folders to run in. A plain run is waited for and its output collected, while a
 * held run is spawned onto a full pipe, so that its state can be read from /proc while it is stuck
 * there. The display server is started on a number computed from the process id, and taken down
 * together with the bus processes found on that display. The environment points into temporary
 * folders that go when the object owning them does, so that object must outlive every program
 * started with it.
 */
#include "tests/harness/ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

#include "tests/harness/Harness.h"

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();  // SIGTERM, so that Xvfb removes its socket and lock file
    // The two waits bound the stop at about ten seconds, five for each signal.
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

SpawnVectors::SpawnVectors(const QString& program, const QStringList& args,
                           const QProcessEnvironment& env) {
    const QStringList entries = env.toStringList();
    m_bytes.reserve(size_t(1 + args.size() + entries.size()));
    // The program is entry 0, so arguments take entries 1 to args.size() and the environment
    // follows. With two arguments and three variables, entries 0 to 2 go to argv and 3 to 5 to
    // envp.
    m_bytes.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        m_bytes.push_back(a.toUtf8());
    for (const QString& e : entries)
        m_bytes.push_back(e.toUtf8());
    // Pointers are taken once every array is in place.
    for (size_t i = 0; i < m_bytes.size(); ++i)
        (i <= size_t(args.size()) ? m_argv : m_envp).push_back(m_bytes[i].data());
    // posix_spawn finds the end of each array by its null pointer, so even an empty environment
    // needs one entry.
    m_argv.push_back(nullptr);
    m_envp.push_back(nullptr);
}

ProcessAnswer answerOf(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env, std::chrono::milliseconds wait) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    ProcessAnswer answer;
    // A failed start, a crash and a time-out all leave the exit code at its initial -1. Whatever
    // output had arrived by then is still returned.
    if (process.waitForFinished(int(wait.count())) && process.exitStatus() == QProcess::NormalExit)
        answer.exitCode = process.exitCode();
    else
        process.kill();
    answer.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    answer.err = QString::fromLocal8Bit(process.readAllStandardError());
    return answer;
}

QStringList mappedLibraries(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The path is the last column of a maps line, so it runs from the first slash to the end.
        // Anonymous mappings have no slash and are dropped below; a library mapped in several
        // segments is kept once.
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && path.contains(QStringLiteral(".so")) && !found.contains(path))
            found << path;
    }
    return found;
}

namespace {

// Whether the process is blocked writing to its standard output.
bool writingOutput(pid_t pid) {
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!syscall.open(QIODevice::ReadOnly))
        return false;
    // A blocked process shows its call number and then the arguments in hex, so a write to
    // standard output begins "1 0x1". One that is not blocked shows just "running", which gives a
    // single field. The call numbers are those of x86-64.
    const QList<QByteArray> fields = syscall.readAll().split(' ');
    // write(1, …) or writev(1, …)
    return fields.size() > 1 && (fields[0] == "1" || fields[0] == "20") && fields[1] == "0x1";
}

}  // namespace

std::optional<HeldRun> runHeldAtOutput(const QString& program, const QStringList& args,
                                       const QProcessEnvironment& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const QByteArray filler(4096, 'x');
    while (::write(out[1], filler.constData(), size_t(filler.size())) > 0) {
    }
    // A write of up to PIPE_BUF bytes is all or nothing, so the blocks can stop with a little room
    // left. Single bytes use that up; otherwise a short first line could fit and the program would
    // run on.
    char one = 'x';
    while (::write(out[1], &one, 1) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);  // the program's write waits, as it would on a slow reader
    // The filler comes out of the pipe ahead of the program's own bytes, so its length is kept to
    // cut it off at the end.
    const qsizetype fillerSize = [&] {
        int queued = 0;
        ::ioctl(out[0], FIONREAD, &queued);
        return qsizetype(queued);
    }();

    QTemporaryDir scratch;
    // Standard error goes to a file because nothing reads it during the hold: a second pipe could
    // fill and block the program in the wrong place.
    const QByteArray errPath = QFile::encodeName(scratch.filePath("stderr"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT, 0600);
    const SpawnVectors vectors(program, args, env);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program has to be a path.
    const int spawned =
        posix_spawn(&pid, vectors.argv()[0], &actions, nullptr, vectors.argv(), vectors.envp());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    HeldRun run;
    const bool held = waitUntil([&] { return writingOutput(pid); }, std::chrono::seconds(20));
    if (held) {
        run.libraries = mappedLibraries(pid);
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                // For "VmHWM:   12345 kB" the text after the six-character label trims to "12345
                // kB", and its first word gives 12345.
                if (line.startsWith("VmHWM:"))
                    run.peakKb = line.mid(6).trimmed().split(' ').value(0).toLong();
            }
        }
    }
    QByteArray all;
    char buffer[65536];
    // Reading frees the held program. The loop ends at 0 bytes, which comes only when no write end
    // is open, hence the parent's copy is closed right after the spawn.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            all.append(buffer, n);
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = all.mid(fillerSize);
    QFile err(QString::fromLocal8Bit(errPath));
    if (err.open(QIODevice::ReadOnly))
        run.err = err.readAll();
    // Checked only here, so that a program that was never held is still drained and reaped.
    if (!held)
        return std::nullopt;
    return run;
}

namespace {

double secondsSinceBoot() {
    QFile uptime(QStringLiteral("/proc/uptime"));
    return uptime.open(QIODevice::ReadOnly) ? uptime.readAll().split(' ').value(0).toDouble() : 0;
}

// The session buses (dbus-launch, dbus-daemon) started on display before `ended`: a server that
// came later may have the same number.
QList<pid_t> busesOn(const QString& display, double ended) {
    QList<pid_t> found;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    const QByteArray wanted = "DISPLAY=" + display.toLatin1();
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        QFile comm("/proc/" + name + "/comm"), stat("/proc/" + name + "/stat"),
            environ("/proc/" + name + "/environ");
        if (!number || !comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray command = comm.readAll().trimmed();
        if ((command != "dbus-launch" && command != "dbus-daemon") ||
            !stat.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        // The command name in parentheses may itself contain spaces, so fields are counted after
        // the last ')'. Entry 0 is then the state, field 3 of stat, and entry 19 is field 22, the
        // start time in clock ticks since boot: 123456 at 100 ticks a second is 1234.56 s.
        const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 19 && after[19].toDouble() / tick <= ended &&
            environ.readAll().split('\0').contains(wanted))
            found << pid;
    }
    return found;
}

}  // namespace

XServer::~XServer() {
    stopProcess(m_process);
    if (m_display.isEmpty())
        return;
    // They notice the server's end a moment later; nothing a test started may outlive it.
    const double ended = secondsSinceBoot();
    QElapsedTimer clock;
    clock.start();
    QList<pid_t> buses;
    // Buses that leave by themselves within five seconds are spared; those in the last list are
    // killed.
    while (!(buses = busesOn(m_display, ended)).isEmpty() && clock.elapsed() < 5000)
        QThread::msleep(50);
    for (const pid_t pid : buses)
        ::kill(pid, SIGKILL);
}

bool XServer::start() {
    // Shared by all servers of this process. With a first display of 100 and process id 1234, the
    // first try is 100 + 1234 % 50 = 134 and the next 135, wrapping to 100 after 149.
    static int started = 0;
    for (int attempt = 0; attempt < 30; ++attempt) {
        if (startOn(m_firstDisplay + (getpid() + started++) % 50))
            return true;
    }
    return false;
}

bool XServer::startOn(int number) {
    // -displayfd makes the server write the number once it accepts connections; a server
    // that finds the number taken exits instead. -noreset: a server that resets whenever its
    // last client leaves refuses a tool that connects right then.
    m_process.start(QStringLiteral("Xvfb"),
                    {QStringLiteral(":%1").arg(number), "-displayfd", "1", "-screen", "0",
                     "1024x768x24", "-nolisten", "tcp", "-noreset"});
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    while (!out.contains('\n') && m_process.state() != QProcess::NotRunning &&
           clock.elapsed() < 10000) {
        // Short waits let the loop notice an early exit or the ten-second limit.
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
    }
    if (out.trimmed().toInt() != number || m_process.state() != QProcess::Running) {
        // The same QProcess serves the next attempt, so it must have ended before start is called
        // again.
        stopProcess(m_process);
        return false;
    }
    // Set only on success: the destructor takes an empty display to mean that there are no buses
    // to look for.
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

ToolEnvironment::ToolEnvironment() {
    QFile suppressions(runtimePath("lsan.supp"));
    if (suppressions.open(QIODevice::WriteOnly))
        suppressions.write("leak:libdbus-1.so\n");
}

// Built afresh from the system's environment at each call, so a display set later does not reach
// an environment already handed out.
QProcessEnvironment ToolEnvironment::env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (m_display.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    // The guard's folder is the user's own otherwise, shared by every copy the user starts.
    env.insert("QM7_CAL_GUARD_DIR", m_runtime.path());
    env.insert("XDG_CONFIG_HOME", m_config.path());
    // Never the machine's own lab settings.
    env.insert("XDG_CONFIG_DIRS", m_labConfig.path());
    env.insert("XDG_STATE_HOME", m_state.path());
    env.insert("LSAN_OPTIONS", "suppressions=" + runtimePath("lsan.supp"));
    return env;
}
