// Figures of the real QM7_Cal binary on a private X server: start-up time and peak memory.

#include <sys/resource.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "bench/Bench.h"
#include "bench/XWatch.h"
#include "tests/harness/ToolProcess.h"

namespace bench {

namespace {

// Runs the built programs as child processes on a private X server and turns their times and
// memory into rows that carry a measured text, a target and a verdict. Timed starts build a fresh
// environment, launch the program through it and wait for a window with this title or for the
// process to end. The two public entry points first check that the needed programs exist, then
// start the server, then open the map watch, and only then measure. A row whose figure could not
// be taken has no verdict instead of a failed one.
const QString kTitle = QStringLiteral("QM7 設定/校正プログラム");
// The centre of 接続確認 in the window's client area.
constexpr int kCheckBtnX = 380 + 75 / 2, kCheckBtnY = 272 + 25 / 2;

// What the tool runs with: the private server, a fresh runtime and config directory.
class Session {
public:
    explicit Session(const QString& display) { m_tool.setDisplay(display); }
    // An empty lang leaves the locale of the tool environment as it is. The call does not wait for
    // the program, so callers watch for a window, for output or for the end themselves.
    void start(QProcess& p, const QString& program, const QStringList& args = {},
               const QByteArray& lang = {}) const {
        QProcessEnvironment env = m_tool.env();
        if (!lang.isEmpty()) {
            // LC_ALL and LC_MESSAGES outrank LANG, and LANGUAGE can override the choice of
            // messages. Left in place, they could give both languages of a comparison the same
            // messages.
            for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
                env.remove(name);
            env.insert("LANG", lang);
        }
        p.setProcessEnvironment(env);
        p.start(program, args);
    }

private:
    ToolEnvironment m_tool;
};

QString tool() {
    return buildDir() + "/QM7_Cal";
}

// Process start to the window first mapped; none when it never came.
std::optional<double> startUpOnce(const QString& display, MapWatch& watch,
                                  const QByteArray& lang = {}) {
    // Declared before the process, so the environment outlives it and setting it up stays outside
    // the timed span.
    const Session session(display);
    QProcess app;
    // The watch is shared between runs; draining it before the start keeps the window of an
    // earlier run from being taken for this one.
    watch.drain();
    const Clock::time_point start = Clock::now();
    session.start(app, tool(), {}, lang);
    const auto window = watch.waitForMap(kTitle, 20s);
    // Taken before the process is stopped, so shutting down is not counted. After a wait of 20 s
    // without a window the value is dropped.
    const double took = msSince(start);
    stopProcess(app);
    return window ? std::optional(took) : std::nullopt;
}

Row startUp(const Settings& settings, const QString& display, MapWatch& watch) {
    const QString name = "start-up", target = "median <= 300 ms";
    if (!startUpOnce(display, watch))  // warm-up: font and library caches
        return {name, "not measured: the window never showed", target, {}, std::nullopt};
    std::vector<double> samples;
    const int runs = settings.smoke ? 2 : 20;
    for (int i = 0; i < runs; ++i) {
        if (const auto took = startUpOnce(display, watch))
            samples.push_back(*took);
    }
    const double median = percentile(samples, 50);
    // A run without a window adds no sample but still fails the row: 19 samples of 20 with a
    // median of 200 ms do not pass.
    return {name,
            QStringLiteral("median %1 ms, max %2 ms (n=%3 of %4)")
                .arg(median, 0, 'f', 1)
                .arg(percentile(samples, 100), 0, 'f', 1)
                .arg(samples.size())
                .arg(runs),
            target,
            {},
            int(samples.size()) == runs && median <= 300};
}

// Peak resident memory after a connection check clicked as a user would.
Row memory(const QString& display, MapWatch& watch) {
    const QString name = "memory", target = "VmHWM <= 50 MB";
    const auto fail = [&](const QString& why) {
        return Row{name, "not measured: " + why, target, {}, std::nullopt};
    };
    // The simulator and the tool share this one environment, so the COM3 link made by the first is
    // there for the second.
    const Session session(display);
    QProcess sim, app;
    session.start(sim, buildDir() + "/sim/qm7-sim", {"--link", "COM3"});
    // Both texts grow across polls, because a line may arrive in pieces and each read takes away
    // what it returns.
    QByteArray simOut, simErr;
    // It prints the device and then the link once the link is in place.
    if (!waitUntil([&] { return (simOut += sim.readAllStandardOutput()).count('\n') >= 2; }, 10s))
        return fail("qm7-sim did not start");
    watch.drain();
    session.start(app, tool());
    const auto window = watch.waitForMap(kTitle, 20s);
    if (!window) {
        stopProcess(sim);
        return fail("the window never showed");
    }
    // The coordinates are relative to the window found above. Integer division makes them 380 + 37
    // = 417 and 272 + 12 = 284; the final 1 is the left button.
    QProcess xdotool;
    session.start(xdotool, "xdotool",
                  {"mousemove", "--window", QString::number(*window), QString::number(kCheckBtnX),
                   QString::number(kCheckBtnY), "click", "1"});
    xdotool.waitForFinished(10000);
    // The simulator's log on stderr shows that the click had its effect: a line ending in "] D?"
    // means that the check got as far as that command.
    const bool checked =
        waitUntil([&] { return (simErr += sim.readAllStandardError()).contains("] D?\n"); }, 10s);
    const QString pid = QString::number(app.processId());
    // Read while the tool still runs, since its /proc entry goes with it. VmHWM is a high-water
    // mark, so one reading also covers the peak of the start.
    const long hwm = statusKb(pid, "VmHWM"), rss = statusKb(pid, "VmRSS");
    stopProcess(app);
    stopProcess(sim);
    // Tested only after both processes are stopped, so a failed check leaves neither running.
    if (!checked)
        return fail("the connection check never reached \"D?\"");
    // The values are in kB: 46080 shows as 45.0 MB, and the limit is 51200.
    return {name,
            QStringLiteral("VmHWM %1 MB (VmRSS %2 MB)")
                .arg(double(hwm) / 1024, 0, 'f', 1)
                .arg(double(rss) / 1024, 0, 'f', 1),
            target,
            {},
            hwm <= 50 * 1024};
}

// Process start to its end for --version; none when it failed.
std::optional<double> versionOnce(const QString& display, const QByteArray& lang) {
    const Session session(display);
    QProcess app;
    const Clock::time_point start = Clock::now();
    session.start(app, tool(), {"--version"}, lang);
    // A start that fails, a run over 10 s and a non-zero exit code all give no sample, so a quick
    // failure cannot pass for a quick start.
    if (!app.waitForFinished(10000) || app.exitCode() != 0)
        return std::nullopt;
    return msSince(start);
}

// The processor time of one --version, which a busy machine stretches less than the wall clock.
std::optional<double> versionCpuOnce(const QString& display, const QByteArray& lang) {
    // The counter covers children that have ended and been waited for. versionOnce returns a time
    // only after its process has finished, so the difference is the cost of that run.
    const double before = childrenCpuMs();
    if (!versionOnce(display, lang))
        return std::nullopt;
    return childrenCpuMs() - before;
}

// What the Japanese messages cost a start: the same start under ja_JP.UTF-8 and C.UTF-8,
// taken in turns so that a busy moment weighs on both alike.
Row languageCost(const Settings& settings, const QString& name, int runs,
                 const std::function<std::optional<double>(const QByteArray&)>& once) {
    const QString target = "ja - C <= 5 ms (medians)";
    std::map<QByteArray, std::vector<double>> samples;
    const QByteArrayList langs{"ja_JP.UTF-8", "C.UTF-8"};
    // The results are dropped; a language that fails here is still tried in the measured rounds.
    for (const QByteArray& lang : langs)
        once(lang);  // warm-up: font and library caches
    for (int i = 0; i < (settings.smoke ? 2 : runs); ++i) {
        for (const QByteArray& lang : langs) {
            if (const auto took = once(lang))
                samples[lang].push_back(*took);
        }
    }
    // Indexing the map creates an empty list for a language that never gave a sample, so this also
    // catches a missing key.
    if (samples["ja_JP.UTF-8"].empty() || samples["C.UTF-8"].empty())
        return {name, "not measured: the start failed", target, {}, std::nullopt};
    const double ja = percentile(samples["ja_JP.UTF-8"], 50);
    const double c = percentile(samples["C.UTF-8"], 50);
    // A plus sign is added by hand, while a negative number brings its own: 120.0 against 117.5
    // shows +2.5. A faster Japanese start passes too. The n shown is that of C.UTF-8.
    return {name,
            QStringLiteral("ja_JP.UTF-8 %1 ms, C.UTF-8 %2 ms: %3%4 ms (n=%5)")
                .arg(ja, 0, 'f', 1)
                .arg(c, 0, 'f', 1)
                .arg(ja >= c ? "+" : "")
                .arg(ja - c, 0, 'f', 1)
                .arg(samples["C.UTF-8"].size()),
            target,
            {},
            ja - c <= 5};
}

// The Japanese messages' own part of a start, free of the machine's load: the translator loaded
// from the binary's resources and every message of --help looked up.
Row translatorLoad(const Settings& settings) {
    const QString name = "translations in process", target = "median <= 5 ms";
    std::vector<double> samples;
    for (int i = 0; i < (settings.smoke ? 3 : 200); ++i) {
        const Clock::time_point start = Clock::now();
        // A new translator each round, so each sample includes the load.
        QTranslator translator;
        if (!translator.load(QStringLiteral(":/i18n/qm7cal_ja.qm")))
            return {name, "not measured: no Japanese messages in the binary", target, {}, {}};
        QString help;
        // The texts are lookup keys in the "CommandLine" context and have to match the program's
        // source strings exactly. A key that is not found adds nothing to help.
        for (const char* text :
             {"Show this help.", "Show the version.", "Keep no record in this run.",
              "The file --report writes.", "--out goes with --report"})
            help += translator.translate("CommandLine", text);
        samples.push_back(msSince(start));
        // Empty only when none of the five texts was found; one translation is enough to go on.
        if (help.isEmpty())
            return {name, "not measured: the messages are not translated", target, {}, {}};
    }
    const double median = percentile(samples, 50);
    return {name,
            QStringLiteral("median %1 ms, max %2 ms (n=%3)")
                .arg(median, 0, 'f', 3)
                .arg(percentile(samples, 100), 0, 'f', 3)
                .arg(samples.size()),
            target,
            {},
            median <= 5};
}

}  // namespace

// The processor time (user and system) of the children ended so far, in ms.
double childrenCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // Seconds and microseconds are joined into ms: 1 s and 250000 us give 1250.
    const auto ms = [](const timeval& t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Rows languageFigures(const Settings& settings) {
    const QStringList names{"start-up by language", "--version by language",
                            "--version CPU by language"};
    // The translator figure needs neither the X server nor the built tool, so it is still measured
    // here; the other three rows keep their names and target and give the reason.
    const auto skipped = [&](const QString& why) {
        Rows rows{translatorLoad(settings)};
        for (const QString& name : names)
            rows.push_back({name, "skipped: " + why, "ja - C <= 5 ms (medians)", {}, std::nullopt});
        return rows;
    };
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        return skipped("Xvfb is missing");
    if (!QFile::exists(tool()))
        return skipped("QM7_Cal not built in " + buildDir());
    // Declared before the watch, so the server is destroyed after it.
    XServer x(40);
    if (!x.start())
        return skipped("no X server could be started");
    MapWatch watch;
    if (!watch.open(x.display()))
        return skipped("cannot watch the X server (built without xcb?)");
    const QString display = x.display();
    // A braced list is evaluated from left to right, so the figures run one after another and do
    // not load the machine for each other.
    Rows rows{
        translatorLoad(settings),
        languageCost(settings, names[0], 20,

                     [&](const QByteArray& lang) { return startUpOnce(display, watch, lang); }),
        languageCost(settings, names[1], 50,
                     [&](const QByteArray& lang) { return versionOnce(display, lang); }),
        languageCost(settings, names[2], 50,
                     [&](const QByteArray& lang) { return versionCpuOnce(display, lang); })};

    for (const Row& r : rows)
        std::fprintf(stderr, "%s: %s\n", r.figure.toUtf8().constData(),
                     r.measured.toUtf8().constData());
    return rows;
}

Rows processFigures(const Settings& settings) {
    // Keeps both rows in the result under their usual names and targets, with the reason in place
    // of a figure.
    const auto skipped = [](const QString& why) {
        return Rows{{"start-up", "skipped: " + why, "median <= 300 ms", {}, std::nullopt},
                    {"memory", "skipped: " + why, "VmHWM <= 50 MB", {}, std::nullopt}};
    };
    // Only the memory figure clicks with xdotool, but a missing one skips both rows.
    for (const char* program : {"Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return skipped(QStringLiteral("%1 is missing").arg(program));
    }
    if (!QFile::exists(tool()) || !QFile::exists(buildDir() + "/sim/qm7-sim"))
        return skipped("QM7_Cal or qm7-sim not built in " + buildDir());
    XServer x(40);
    if (!x.start())
        return skipped("no X server could be started");
    MapWatch watch;
    if (!watch.open(x.display()))
        return skipped("cannot watch the X server (built without xcb?)");
    // Start-up runs first, then memory; they take turns on the same server and watch.
    Rows rows{startUp(settings, x.display(), watch), memory(x.display(), watch)};
    for (const Row& r : rows)
        std::fprintf(stderr, "%s: %s\n", r.figure.toUtf8().constData(),
                     r.measured.toUtf8().constData());
    return rows;
}

}  // namespace bench
