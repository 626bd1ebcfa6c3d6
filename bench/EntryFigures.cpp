// The entry against an earlier build's, side by side: what a start costs a terminal command and
// the window. Each round runs every program once, in turn, so that a busy moment weighs on all.

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <map>

#include "bench/Bench.h"
#include "bench/XWatch.h"
#include "sim/Qm7Simulator.h"
#include "tests/harness/ToolProcess.h"

namespace bench {

namespace {

const QString kTitle = QStringLiteral("QM7 設定/校正プログラム");
const QString kPython = QStringLiteral("/usr/bin/python3");

QString ms(double value) {
    return QStringLiteral("%1 ms").arg(value, 0, 'f', 1);
}

// The shared objects the loader maps for a program before main (ld.so's own list).
int linkedLibraries(const QString& program) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_TRACE_LOADED_OBJECTS", "1");
    p.setProcessEnvironment(env);
    p.start(program, {});
    if (!p.waitForFinished(10000))
        return -1;
    int count = 0;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.contains(".so") && !line.contains("linux-vdso"))
            ++count;
    }
    return count;
}

// The shared objects a running process has mapped.
int mappedLibraries(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0 && line.contains(".so"))
            found.insert(line.mid(slash));
    }
    return int(found.size());
}

struct Samples {
    std::vector<double> ms;
    long peakKb = -1;
    void add(const Run& run) { ms.push_back(run.ms); }
    double median() const { return percentile(ms, 50); }
};

// A batch check on the paced line: before, after and the pyserial script, in turns.
Rows batchCheck(const Settings& settings, const QString& before) {
    const QString name = "batch check before/after, whole process (paced, record off)";
    const QString target = "after <= 0.6x pyserial's; VmHWM <= 14 MB";
    ToolEnvironment tool;
    qm7sim::Options options;
    options.paced = true;
    qm7sim::Simulator sim(options);
    qm7sim::linkPort(QFileInfo(tool.configPath("x")).path().toStdString(), "COM3",
                     sim.devicePath());
    const QProcessEnvironment env = tool.env();
    QTemporaryDir dir;
    const QString script = dir.filePath("check.py");
    QFile file(script);
    if (file.open(QIODevice::WriteOnly))
        file.write(kPyserialCheck);
    file.close();
    const bool python = QProcess::execute(kPython, {"-c", "import serial"}) == 0;
    const QStringList batch = {"--port", "COM3", "--run", "check", "--no-record"};
    const QStringList pythonArgs = {script, QString::fromStdString(sim.devicePath())};
    std::map<QString, Samples> samples;
    const std::vector<std::pair<QString, std::pair<QString, QStringList>>> programs = [&] {
        std::vector<std::pair<QString, std::pair<QString, QStringList>>> list = {
            {"before", {before + "/QM7_Cal", batch}}, {"after", {buildDir() + "/QM7_Cal", batch}}};
        if (python)
            list.push_back({"pyserial", {kPython, pythonArgs}});
        return list;
    }();
    for (const auto& [label, program] : programs)
        timed(program.first, program.second, env);  // warm-up: the page cache
    for (int i = 0; i < (settings.smoke ? 3 : 60); ++i) {
        for (const auto& [label, program] : programs) {
            if (const auto run = timed(program.first, program.second, env))
                samples[label].add(*run);
        }
    }
    if (samples["before"].ms.empty() || samples["after"].ms.empty())
        return {{name, "not measured: the runs failed", target, {}, std::nullopt}};
    // The peak of the program itself, taken while it is held at its line of output: a spawned
    // child's own count would include this process's memory from before its exec. The script
    // says nothing, so a line is printed after it.
    const QStringList pythonHeld = {"-c",
                                    "import runpy, sys; sys.argv = sys.argv[1:]; "
                                    "runpy.run_path(sys.argv[0], run_name='__main__'); print()",
                                    script, pythonArgs[1]};
    for (const auto& [label, program] : programs) {
        const bool isPython = label == QLatin1String("pyserial");
        const auto held =
            runHeldAtOutput(program.first, isPython ? pythonHeld : program.second, env);
        samples[label].peakKb = held ? held->peakKb : -1;
    }
    const double b = samples["before"].median(), a = samples["after"].median();
    const double py = python ? samples["pyserial"].median() : NAN;
    const double peakMb = double(samples["after"].peakKb) / 1024;
    QString measured = QStringLiteral("before %1 (VmHWM %2 MB), after %3 (VmHWM %4 MB)")
                           .arg(ms(b))
                           .arg(double(samples["before"].peakKb) / 1024, 0, 'f', 1)
                           .arg(ms(a))
                           .arg(peakMb, 0, 'f', 1);
    if (python)
        measured += QStringLiteral(", pyserial %1 (VmHWM %2 MB); n=%3")
                        .arg(ms(py))
                        .arg(double(samples["pyserial"].peakKb) / 1024, 0, 'f', 1)
                        .arg(samples["after"].ms.size());
    return {{name, measured, target,
             QStringLiteral("before %1x, after %2x pyserial")
                 .arg(b / py, 0, 'f', 2)
                 .arg(a / py, 0, 'f', 2),
             python ? std::optional(a <= 0.6 * py && peakMb <= 14) : std::nullopt}};
}

// --version before and after: wall clock and processor time, in turns.
Rows version(const Settings& settings, const QString& before) {
    const QString name = "--version before/after";
    const QString target = "after < before";
    const ToolEnvironment tool;
    std::map<QString, std::vector<double>> wall, cpu;
    const std::vector<std::pair<QString, QString>> programs = {{"before", before + "/QM7_Cal"},
                                                               {"after", buildDir() + "/QM7_Cal"}};
    for (const auto& [label, program] : programs)
        timed(program, {"--version"}, tool.env());
    for (int i = 0; i < (settings.smoke ? 3 : 100); ++i) {
        for (const auto& [label, program] : programs) {
            const double start = childrenCpuMs();
            if (const auto run = timed(program, {"--version"}, tool.env())) {
                wall[label].push_back(run->ms);
                cpu[label].push_back(childrenCpuMs() - start);
            }
        }
    }
    if (wall["before"].empty() || wall["after"].empty())
        return {{name, "not measured: the runs failed", target, {}, std::nullopt}};
    const double b = percentile(wall["before"], 50), a = percentile(wall["after"], 50);
    return {
        {name,
         QStringLiteral("before %1 (CPU %2), after %3 (CPU %4); n=%5")
             .arg(ms(b), ms(percentile(cpu["before"], 50)), ms(a), ms(percentile(cpu["after"], 50)))
             .arg(wall["after"].size()),
         target, QStringLiteral("after %1x before").arg(a / b, 0, 'f', 2), a < b},
        {"libraries loaded by --version",
         QStringLiteral("before %1, after %2")
             .arg(linkedLibraries(before + "/QM7_Cal"))
             .arg(linkedLibraries(buildDir() + "/QM7_Cal")),
         "fewer after",
         {},
         linkedLibraries(buildDir() + "/QM7_Cal") < linkedLibraries(before + "/QM7_Cal")}};
}

// Process start to the window first mapped, and the libraries it has mapped then.
std::optional<std::pair<double, int>> startUpOnce(const QString& program, const QString& display,
                                                  MapWatch& watch) {
    ToolEnvironment tool;
    tool.setDisplay(display);
    QProcess app;
    app.setProcessEnvironment(tool.env());
    watch.drain();
    const Clock::time_point start = Clock::now();
    app.start(program, {});
    const auto window = watch.waitForMap(kTitle, 20s);
    const double took = msSince(start);
    const int libraries = mappedLibraries(app.processId());
    stopProcess(app);
    return window ? std::optional(std::pair(took, libraries)) : std::nullopt;
}

Rows startUp(const Settings& settings, const QString& before) {
    const QString name = "window start-up before/after";
    const QString target = "after - before <= 5 ms (medians)";
    const auto skipped = [&](const QString& why) {
        return Rows{{name, "skipped: " + why, target, {}, std::nullopt}};
    };
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        return skipped("Xvfb is missing");
    XServer x(40);
    if (!x.start())
        return skipped("no X server could be started");
    MapWatch watch;
    if (!watch.open(x.display()))
        return skipped("cannot watch the X server (built without xcb?)");
    const std::vector<std::pair<QString, QString>> programs = {{"before", before + "/QM7_Cal"},
                                                               {"after", buildDir() + "/QM7_Cal"}};
    std::map<QString, std::vector<double>> samples;
    std::map<QString, int> libraries;
    for (const auto& [label, program] : programs)
        startUpOnce(program, x.display(), watch);  // warm-up: font and library caches
    for (int i = 0; i < (settings.smoke ? 2 : 30); ++i) {
        for (const auto& [label, program] : programs) {
            if (const auto once = startUpOnce(program, x.display(), watch)) {
                samples[label].push_back(once->first);
                libraries[label] = once->second;
            }
        }
    }
    if (samples["before"].empty() || samples["after"].empty())
        return skipped("the window never showed");
    const double b = percentile(samples["before"], 50), a = percentile(samples["after"], 50);
    return {
        {name,
         QStringLiteral("before %1 (p90 %2), after %3 (p90 %4); n=%5")
             .arg(ms(b), ms(percentile(samples["before"], 90)), ms(a),
                  ms(percentile(samples["after"], 90)))
             .arg(samples["after"].size()),
         target, QStringLiteral("after %1%2").arg(a >= b ? "+" : "").arg(ms(a - b)), a - b <= 5},
        {"libraries mapped by the window",
         QStringLiteral("before %1, after %2").arg(libraries["before"]).arg(libraries["after"]),
         "after <= before + 1 (the module)",
         {},
         libraries["after"] <= libraries["before"] + 1}};
}

}  // namespace

Rows entryFigures(const Settings& settings) {
    const QString before = settings.before;
    if (before.isEmpty() || !QFile::exists(before + "/QM7_Cal"))
        return {{"entry before/after",
                 "skipped: --before names no build with QM7_Cal",
                 "",
                 {},
                 std::nullopt}};
    Rows rows = batchCheck(settings, before);
    for (Rows more : {version(settings, before), startUp(settings, before)})
        rows.insert(rows.end(), more.begin(), more.end());
    for (const Row& r : rows)
        std::fprintf(stderr, "%s: %s\n", r.figure.toUtf8().constData(),
                     r.measured.toUtf8().constData());
    return rows;
}

}  // namespace bench
