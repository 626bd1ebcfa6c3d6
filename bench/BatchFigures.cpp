// A batch connection check as a whole process on the paced line, against what a line engineer
// would write instead (a pyserial script doing the same five exchanges) and the wire time; and
// whether 100 runs back to back leave anything behind.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
#include "platform/linux/LockFiles.h"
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

// Reading the folder takes a descriptor of its own, which is counted too; it cancels out because
// two counts are compared. QDir::System is needed to list sockets and pipes, whose links lead to
// no existing file.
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
        // /proc also holds folders that are no process, such as sys; the digit test drops them
        // before the open. A process that ends between the listing and the open is skipped.
        if (!pid.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        // The command may itself hold spaces and parentheses, hence the last one: "812 (a (b) c) S
        // 640 …" leaves "S 640 …", whose field 1 is 640. A child that has ended but was not waited
        // for still has this file, so it counts.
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
    // Only the last part of the device path goes into the name: /dev/pts/5 is looked for as
    // LCK..5.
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
    const SpawnVectors vectors(program, args, env);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, vectors.argv()[0], &quiet, nullptr, vectors.argv(), vectors.envp());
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

// Where the lock file of device goes, and whether that folder is in memory (tmpfs) or on a disk.
QString lockFolder(const QString& device) {
    const QString folder = QFileInfo(libraryLockFilePath(device)).path();
    struct statfs fs {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return folder + QStringLiteral(" (unknown file system)");
    constexpr decltype(fs.f_type) kTmpfs = 0x01021994;
    return folder +
           (fs.f_type == kTmpfs ? QStringLiteral(" on tmpfs") : QStringLiteral(" on disk"));
}

// The floor: the check's five exchanges by a client that does nothing else (the device opened
// raw, each reply read as it comes, closed), in milliseconds; 0 when the unit did not answer.
double rawCheckMs(const std::string& device) {
    static const std::pair<QByteArray, int> kExchanges[] = {
        {"?\r", 3}, {"U?\r", 4}, {"V?\r", 5}, {"F?\r", 3}, {"D?\r", 7}};
    const Clock::time_point start = Clock::now();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B38400);
    ::tcsetattr(fd, TCSANOW, &tio);
    bool answered = true;
    for (const auto& [command, length] : kExchanges) {
        ::tcflush(fd, TCIOFLUSH);
        answered = answered && ::write(fd, command.constData(), size_t(command.size())) ==
                                   ssize_t(command.size());
        int got = 0;
        while (answered && got < length) {
            pollfd line{fd, POLLIN, 0};
            char bytes[16];
            const ssize_t n = ::poll(&line, 1, 50) == 1 ? ::read(fd, bytes, sizeof bytes) : -1;
            answered = n > 0;
            got += int(std::max<ssize_t>(n, 0));
        }
    }
    ::close(fd);
    return answered ? msSince(start) : 0;
}

}  // namespace

// One connection check of the batch mode as the line sees it: a run of many checks less a run of
// one, per check, so that the process's start and end cancel out; against the check's 36 bytes
// on the wire. Opening and closing the port (the lock file, the claim) are inside every check.
Rows batchWireFigures(const Settings& settings) {
    const QString target = "<= 1.10x wire";
    const auto ms2 = [](double value) { return QStringLiteral("%1 ms").arg(value, 0, 'f', 2); };
    struct Build {
        QString name, binary;
        std::vector<double> perCheck;
    };
    std::vector<Build> builds = {{"this build", buildDir() + "/QM7_Cal", {}}};
    if (!settings.before.isEmpty())
        builds.push_back({"before (" + settings.before + ")", settings.before + "/QM7_Cal", {}});
    ToolEnvironment tool;
    qm7sim::Options options;
    options.paced = true;
    // The simulated unit stands for hardware: its thread (which inherits this setting) wakes on
    // time instead of up to 50 us late at every paced byte.
    const int slack = prctl(PR_GET_TIMERSLACK);
    prctl(PR_SET_TIMERSLACK, 1);
    qm7sim::Simulator sim(options);
    prctl(PR_SET_TIMERSLACK, slack);
    qm7sim::linkPort(QFileInfo(tool.configPath("x")).path().toStdString(), "COM3",
                     sim.devicePath());
    const QProcessEnvironment env = tool.env();
    const int checks = settings.smoke ? 3 : 41, runs = settings.smoke ? 1 : 15;
    std::vector<double> floor;
    const QStringList many(checks, QStringLiteral("check"));
    const QStringList one = {"--port", "COM3", "--run", "check", "--no-record"};
    const QStringList more = {"--port", "COM3", "--run", many.join(','), "--no-record"};
    for (Build& b : builds)
        timed(b.binary, one, env);  // warm-up: the page cache holds each build's libraries
    // Interleaved: each round runs every build, so both meet the same machine.
    for (int i = 0; i < runs; ++i) {
        for (Build& b : builds) {
            const auto a = timed(b.binary, one, env), z = timed(b.binary, more, env);
            if (a && z)
                b.perCheck.push_back((z->ms - a->ms) / (checks - 1));
        }
        for (int k = 0; k < 10; ++k) {
            if (const double raw = rawCheckMs(sim.devicePath()); raw > 0)
                floor.push_back(raw);
        }
    }
    Rows rows;
    if (!floor.empty()) {
        const double median = percentile(floor, 50);
        rows.push_back(
            {"the check's exchanges by a raw client (the simulator's floor)",
             QStringLiteral("%1 a check (median of %2)").arg(ms2(median)).arg(floor.size()),
             {},
             QStringLiteral("%1x wire %2").arg(median / kWireMs, 0, 'f', 3).arg(ms2(kWireMs)),
             std::nullopt});
    }
    for (const Build& b : builds) {
        const QString figure = QStringLiteral("batch check's wire ratio, %1").arg(b.name);
        if (b.perCheck.empty()) {
            rows.push_back({figure, "not measured: every run failed", target, {}, std::nullopt});
            continue;
        }
        const double median = percentile(b.perCheck, 50);
        rows.push_back(
            {figure,
             QStringLiteral("%1 a check (median of %2 runs of %3 checks less 1; p90 "
                            "%4), lock folder %5")
                 .arg(ms2(median))
                 .arg(b.perCheck.size())
                 .arg(checks)
                 .arg(ms2(percentile(b.perCheck, 90)),
                      lockFolder(QString::fromStdString(sim.devicePath()))),
             target,
             QStringLiteral("%1x wire %2").arg(median / kWireMs, 0, 'f', 3).arg(ms2(kWireMs)),
             median / kWireMs <= 1.10});
    }
    return rows;
}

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
