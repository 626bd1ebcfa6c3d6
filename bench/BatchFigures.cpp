// A batch connection check as a whole process on the paced line, against what a line engineer
// would write instead (a pyserial script doing the same five exchanges) and the wire time; and
// whether 100 runs back to back leave anything behind.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "bench/Bench.h"
#include "sim/Qm7Simulator.h"
#include "tests/harness/ToolProcess.h"

namespace bench {

namespace {

// Debian's python3, where python3-serial lives (a pyenv shim on the path may not have it).
const QString kPython = QStringLiteral("/usr/bin/python3");

}  // namespace

// The five exchanges of the connection check, the port opened exclusively as the tool does.
const char* const kPyserialCheck = R"(import serial, sys
port = serial.Serial(sys.argv[1], 38400, timeout=0.05, exclusive=True)
for command, length in ((b"?\r", 3), (b"U?\r", 4), (b"V?\r", 5), (b"F?\r", 3), (b"D?\r", 7)):
    port.reset_input_buffer()
    port.write(command)
    if len(port.read(length)) != length:
        sys.exit(1)
)";

namespace {

// The check's 36 bytes (16 out, 20 back) on the wire.
constexpr double kWireMs = 36 * kByteMs;

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs)
                   .size());
}

// Processes whose parent is this one.
int children() {
    int count = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!pid.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The parent is the second field after the command's closing parenthesis.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1) == self.toLatin1())
            ++count;
    }
    return count;
}

QStringList lockFiles(const QString& device) {
    QStringList found;
    const QString name = QStringLiteral("LCK..") + QFileInfo(device).fileName();
    for (const char* dir : {"/run/lock", "/var/lock", "/tmp"}) {
        if (QFile::exists(QStringLiteral("%1/%2").arg(dir, name)))
            found << QStringLiteral("%1/%2").arg(dir, name);
    }
    return found;
}

}  // namespace

std::optional<Run> timed(const QString& program, const QStringList& args,
                         const QProcessEnvironment& env) {
    std::vector<QByteArray> argBytes{QFile::encodeName(program)}, envBytes;
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    for (const QString& e : env.toStringList())
        envBytes.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    for (QByteArray& e : envBytes)
        envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return std::nullopt;
    const double took = msSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return Run{took, usage.ru_maxrss};
}

namespace {

QString ms(double value) {
    return QStringLiteral("%1 ms").arg(value, 0, 'f', 1);
}

}  // namespace

Rows batchFigures(const Settings& settings) {
    const QString name = "batch check, whole process (paced, record off)";
    const QString target = "median <= 0.7x pyserial's and < 200 ms; VmHWM <= 20 MB";
    if (!QFile::exists(buildDir() + "/QM7_Cal"))
        return {{name, "not measured: QM7_Cal not built", target, {}, std::nullopt}};
    const bool python =
        QProcess::execute(kPython, {"-c", "import serial"}) == 0;  // prints nothing when found
    ToolEnvironment tool;
    qm7sim::Options options;
    options.paced = true;
    qm7sim::Simulator sim(options);
    qm7sim::linkPort(QFileInfo(tool.configPath("x")).path().toStdString(), "COM3",
                     sim.devicePath());
    const QProcessEnvironment env = tool.env();
    const QString device = QString::fromStdString(sim.devicePath());
    QTemporaryDir dir;
    const QString script = dir.filePath("check.py");
    QFile file(script);
    if (file.open(QIODevice::WriteOnly))
        file.write(kPyserialCheck);
    file.close();

    const QStringList batch = {"--port", "COM3", "--run", "check", "--no-record"};
    const int runs = settings.smoke ? 3 : 40;
    std::vector<double> ours, theirs;
    long peakKb = 0;
    // Warm-up: the page cache holds both programs' libraries afterwards.
    timed(buildDir() + "/QM7_Cal", batch, env);
    if (python)
        timed(kPython, {script, device}, env);
    for (int i = 0; i < runs; ++i) {
        if (const auto t = timed(buildDir() + "/QM7_Cal", batch, env)) {
            ours.push_back(t->ms);
            peakKb = std::max(peakKb, t->peakKb);
        }
        if (python) {
            if (const auto t = timed(kPython, {script, device}, env))
                theirs.push_back(t->ms);
        }
    }
    Rows rows;
    if (ours.empty()) {
        rows.push_back({name, "not measured: every run failed", target, {}, std::nullopt});
    } else {
        const double median = percentile(ours, 50), p99 = percentile(ours, 99);
        const double script50 = theirs.empty() ? NAN : percentile(theirs, 50);
        const double peakMb = double(peakKb) / 1024;
        QString measured = QStringLiteral("median %1, p99 %2, VmHWM %3 MB")
                               .arg(ms(median), ms(p99))
                               .arg(peakMb, 0, 'f', 1);
        std::optional<bool> met = median < 200 && peakMb <= 20;
        if (!theirs.empty()) {
            measured += QStringLiteral("; pyserial median %1, p99 %2")
                            .arg(ms(script50), ms(percentile(theirs, 99)));
            met = median < 200 && median <= 0.7 * script50 && peakMb <= 20;
        } else {
            measured += QStringLiteral("; pyserial not measured (apt install python3-serial)");
        }
        rows.push_back({name, measured, target,
                        QStringLiteral("%1x pyserial, %2x wire %3")
                            .arg(theirs.empty() ? NAN : median / script50, 0, 'f', 2)
                            .arg(median / kWireMs, 0, 'f', 1)
                            .arg(ms(kWireMs)),
                        met});
    }

    // Back to back: nothing stays behind.
    const QString leftName = "100 batch runs back to back leave behind";
    const auto runtime = [&] {
        return QDir(tool.runtimePath(""))
            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System | QDir::Hidden);
    };
    const QStringList runtimeBefore = runtime();
    const int before = openDescriptors();
    const int backToBack = settings.smoke ? 5 : 100;
    int failed = 0;
    for (int i = 0; i < backToBack; ++i) {
        if (!timed(buildDir() + "/QM7_Cal", batch, env))
            ++failed;
    }
    QStringList left;
    if (children() > 0)
        left << QStringLiteral("%1 processes").arg(children());
    if (openDescriptors() != before)
        left << QStringLiteral("%1 descriptors").arg(openDescriptors() - before);
    left << lockFiles(device);
    // The guard's lock and socket live in the runtime folder: a run takes neither.
    for (const QString& entry : runtime()) {
        if (!runtimeBefore.contains(entry))
            left << tool.runtimePath(entry);
    }
    if (failed)
        left << QStringLiteral("(%1 runs failed)").arg(failed);
    rows.push_back({leftName,
                    left.isEmpty() ? QStringLiteral("nothing") : left.join(", "),
                    "no process, descriptor, lock file or socket",
                    {},
                    left.isEmpty()});
    return rows;
}

}  // namespace bench
