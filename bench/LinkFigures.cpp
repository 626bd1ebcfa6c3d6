// Figures of the link, measured in-process on the real window against a simulated unit on a
// pseudo-terminal.
#include <fcntl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "bench/Bench.h"
#include "mainwindow/QM7_Cal_Main.h"
#include "platform/PortClaim.h"
#include "platform/cpdrv/PortMap.h"
#include "platform/linux/LockFiles.h"
#include "sim/Qm7Simulator.h"

namespace bench {

namespace {

using Ms = std::chrono::duration<double, std::milli>;
constexpr int kPort = 3;

// The window over a simulated unit linked as COM3 in a private port map.
class Rig {
public:
    explicit Rig(qm7sim::Options options) {
        // The simulated unit stands for hardware: its thread (which inherits this setting)
        // wakes on time instead of up to 50 us late at every paced byte.
        const int slack = prctl(PR_GET_TIMERSLACK);
        prctl(PR_SET_TIMERSLACK, 1);
        m_sim = std::make_unique<qm7sim::Simulator>(std::move(options));
        prctl(PR_SET_TIMERSLACK, slack);
        qm7sim::linkPort(m_config.path().toStdString(), "COM" + std::to_string(kPort),
                         m_sim->devicePath());
        m_form = std::make_unique<TFormMain>();
        m_form->show();
        m_form->ComboBox1->setCurrentIndex(kPort - 1);
    }
    ~Rig() {
        m_form.reset();
        m_sim.reset();
    }

    // A connection check; true when the window shows the connected set.
    bool connectUnit() {
        // A failed check opens a box; close it so that the run goes on.
        BoxWatcher closer;
        m_form->CheckBtnClick(m_form.get());
        return connected();
    }
    bool connected() const { return m_form->Button2->isEnabled(); }

    TFormMain& form() { return *m_form; }
    qm7sim::Simulator& sim() { return *m_sim; }

private:
    TempConfigHome m_config;
    std::unique_ptr<qm7sim::Simulator> m_sim;
    std::unique_ptr<TFormMain> m_form;
};

Row notMeasured(const QString& figure, const QString& target, const QString& why) {
    return {figure, QStringLiteral("not measured: ") + why, target, {}, std::nullopt};
}

QString ms(double value, int decimals = 2) {
    return QString::number(value, 'f', decimals) + " ms";
}

double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

bool ask(TFormMain& form, std::chrono::milliseconds timeout) {
    QByteArray command("?"), expected(Qm7::kOk);
    return form.session.SendCommand_Check(command, expected, timeout);
}

// From the simulator's last reply byte written to SendCommand_Check returning.
Row replyHandOver(const Settings& settings) {
    const QString name = "reply hand-over", target = "p99 <= 1 ms";
    Rig rig({});
    if (!rig.connectUnit())
        return notMeasured(name, target, "no connection");
    const int warmUp = settings.smoke ? 5 : 100, count = settings.smoke ? 50 : 2000;
    std::vector<double> samples;
    int failed = 0;
    Clock::time_point previous = rig.sim().lastReplyEnd();
    for (int i = 0; i < warmUp + count; ++i) {
        const bool ok = ask(rig.form(), 50ms);
        const Clock::time_point back = Clock::now();
        // The simulator stamps the reply's end once its write has returned, which can be after
        // we took the reply; wait for the new stamp.
        Clock::time_point end = previous;
        const bool stamped =
            waitUntil([&] { return (end = rig.sim().lastReplyEnd()) != previous; }, 1s);
        previous = end;
        if (!ok || !stamped) {
            ++failed;
            continue;
        }
        if (i >= warmUp)
            samples.push_back(Ms(back - end).count());
    }
    const double median = percentile(samples, 50), p99 = percentile(samples, 99);
    // Against the time a "?" exchange (2 bytes out, 3 back) needs on the wire.
    const double wire = 5 * kByteMs;
    QString measured = QStringLiteral("median %1, p99 %2, max %3 (n=%4)")
                           .arg(ms(median, 3), ms(p99, 3), ms(percentile(samples, 100), 3))
                           .arg(samples.size());
    if (failed)
        measured += QStringLiteral(", %1 failed").arg(failed);
    return {name, measured, target,
            QStringLiteral("%1 (wire %2 + p99) / wire")
                .arg((wire + p99) / wire, 0, 'f', 3)
                .arg(ms(wire)),
            failed == 0 && p99 <= 1.0};
}

// Median time to close the port and open it again, as a connection check does first.
double portReopen(TFormMain& form, int count) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        UnitSession& session = form.session;
        session.CommPort_Close();
        session.CommDriver = new TCommPortDriver(&session);
        session.SetCommPortNum(kPort);
        session.SetCommPortBaudRate();
        if (session.CommDriver->Connect())
            samples.push_back(msSince(start));
    }
    return percentile(samples, 50);
}

// Median time of whole connection checks with the line paced at 38400 bit/s (the record as
// set); 0 when none succeeded. failed counts the others.
double checkMedian(Rig& rig, int count, int* failed, std::vector<double>* samples) {
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        const bool ok = rig.connectUnit();
        const double took = msSince(start);
        if (ok)
            samples->push_back(took);
        else
            ++*failed;
    }
    return percentile(*samples, 50);
}

// A whole connection check with the record off, against its 36 bytes' wire time: the link's
// own cost (the record's has a figure of its own).
Row wireLimitRatio(const Settings& settings) {
    const QString name = "wire-limit ratio (record off)", target = "<= 1.12";
    Rig rig({.paced = true});
    rig.form().session.setRecordPath(QString());
    if (!rig.connectUnit())
        return notMeasured(name, target, "no connection");
    const int count = settings.smoke ? 3 : 50;
    std::vector<double> samples;
    int failed = 0;
    const double wire = 36 * kByteMs, median = checkMedian(rig, count, &failed, &samples);
    QString measured = QStringLiteral("median %1, p90 %2 (n=%3); port close+open alone %4")
                           .arg(ms(median), ms(percentile(samples, 90)))
                           .arg(samples.size())
                           .arg(ms(portReopen(rig.form(), count)));
    if (failed)
        measured += QStringLiteral(", %1 failed").arg(failed);
    return {name, measured, target,
            QStringLiteral("%1 (median / %2)").arg(median / wire, 0, 'f', 3).arg(ms(wire)),
            failed == 0 && median / wire <= 1.12};
}

// Median time of one small append made durable with fdatasync, in folder.
double fdatasyncMedian(const QString& folder, int count) {
    const QByteArray path = QFile::encodeName(folder + "/fdatasync-probe");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<double> samples;
    const char row[] = "2026-12-14T10:25:21.813+09:00,user,host,COM3,check,OK,,,,,\n";
    for (int i = 0; fd >= 0 && i < count; ++i) {
        const Clock::time_point start = Clock::now();
        if (::write(fd, row, sizeof row - 1) == ssize_t(sizeof row - 1) && ::fdatasync(fd) == 0)
            samples.push_back(msSince(start));
    }
    if (fd >= 0)
        ::close(fd);
    ::unlink(path.constData());
    return percentile(samples, 50);
}

// A whole connection check with its row made durable in the record, against the wire time
// plus one fdatasync measured on the same disk.
Row durableCheck(const Settings& settings) {
    const QString name = "check with its durable row", target = "<= 1.12";
    QTemporaryDir dir(QDir::homePath() + "/.qm7-bench-XXXXXX");  // the disk a record lives on
    Rig rig({.paced = true});
    rig.form().session.setRecordPath(dir.filePath("record.csv"));
    if (!rig.connectUnit())
        return notMeasured(name, target, "no connection");
    const int count = settings.smoke ? 3 : 50;
    std::vector<double> samples;
    int failed = 0;
    const double median = checkMedian(rig, count, &failed, &samples);
    const double sync = fdatasyncMedian(dir.path(), count);
    const double limit = 36 * kByteMs + sync;
    QString measured = QStringLiteral("median %1, p90 %2 (n=%3); fdatasync alone %4 on %5")
                           .arg(ms(median), ms(percentile(samples, 90)))
                           .arg(samples.size())
                           .arg(ms(sync, 3), dir.path());
    if (failed)
        measured += QStringLiteral(", %1 failed").arg(failed);
    return {name, measured, target,
            QStringLiteral("%1 (median / (wire %2 + fdatasync))")
                .arg(median / limit, 0, 'f', 3)
                .arg(ms(36 * kByteMs)),
            failed == 0 && median / limit <= 1.12};
}

// Median time to take a claim on device and give it up again; cpu gets the median process CPU
// time of one (on a busy machine the wall time mostly waits for a core).
double claimMedian(const QString& device, const QStringList& links, int count,
                   double* cpu = nullptr) {
    std::vector<double> samples, cpus;
    for (int i = 0; i < count; ++i) {
        PortClaim claim;
        const double cpu0 = cpuMs();
        const Clock::time_point start = Clock::now();
        const bool taken = claim.take(device, links);
        const double took = msSince(start);
        cpus.push_back(cpuMs() - cpu0);
        if (taken)
            samples.push_back(took);
    }
    if (cpu)
        *cpu = percentile(cpus, 50);
    return samples.size() == size_t(count) ? percentile(samples, 50) : -1;
}

// The claim's decision about a port on a crowded machine: 10,000 lock files beside the
// device's, a stable-name folder full of dangling links, one that is missing; extra time over
// a plain machine.
Row claimDecision(const Settings& settings) {
    const QString name = "deciding about a port, bad input", target = "<= 50 ms extra";
    Rig rig({});
    const QString device = QString::fromStdString(rig.sim().devicePath());
    const QStringList links = {portLinkPath(kPort)};
    const int count = settings.smoke ? 3 : 30, files = settings.smoke ? 100 : 10000;
    const QString lockDir = QFileInfo(libraryLockFilePath(device)).path();
    QTemporaryDir byId;
    const double plain = claimMedian(device, links, count);

    QStringList made;
    for (int i = 0; i < files; ++i) {
        const QString path =
            lockDir + QStringLiteral("/LCK..qm7-bench-%1-%2").arg(::getpid()).arg(i);
        QFile file(path);
        if (file.open(QIODevice::NewOnly)) {
            file.write(QString::asprintf("%10d\n", ::getpid()).toLatin1());
            made << path;
        }
        QFile::link("/dev/qm7-bench-gone-" + QString::number(i),
                    byId.filePath("usb-gone-" + QString::number(i) + "-port0"));
    }
    const double crowded = claimMedian(device, links, count);
    for (const QString& path : made)
        QFile::remove(path);
    qputenv("QM7_CAL_SERIAL_BY_ID", QFile::encodeName(byId.path()));
    double danglingCpu = 0;
    const double dangling = claimMedian(device, links, count, &danglingCpu);
    qputenv("QM7_CAL_SERIAL_BY_ID", QFile::encodeName(byId.path() + "/missing"));
    const double missing = claimMedian(device, links, count);
    qunsetenv("QM7_CAL_SERIAL_BY_ID");
    if (plain < 0 || crowded < 0 || dangling < 0 || missing < 0)
        return notMeasured(name, target, "a claim failed");
    const double worst = std::max({crowded, dangling, missing}) - plain;
    const QString measured =
        QStringLiteral(
            "plain %1; %2 lock files %3; %2 dangling by-id links %4 (CPU %5); no "
            "by-id folder %6 (medians, n=%7)")
            .arg(ms(plain, 3))
            .arg(made.size())
            .arg(ms(crowded, 3), ms(dangling, 3), ms(danglingCpu, 3), ms(missing, 3))
            .arg(count);
    return {name, measured, target, QStringLiteral("worst adds %1").arg(ms(worst, 3)), worst <= 50};
}

// A 50 ms exchange that gets no answer.
Row timeOutPrecision(const Settings& settings) {
    const QString name = "time-out precision", target = "median <= 52 ms, p99 <= 55 ms";
    Rig rig({});
    if (!rig.connectUnit())
        return notMeasured(name, target, "no connection");
    rig.sim().setFault("?", qm7sim::Fault{.noAnswer = true});
    const int count = settings.smoke ? 5 : 200;
    std::vector<double> samples;
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        answered += ask(rig.form(), 50ms);
        samples.push_back(msSince(start));
    }
    const double median = percentile(samples, 50), p99 = percentile(samples, 99);
    QString measured = QStringLiteral("median %1, p99 %2, min %3 (n=%4)")
                           .arg(ms(median), ms(p99), ms(percentile(samples, 0)))
                           .arg(count);
    if (answered)
        measured += QStringLiteral(", %1 answered?").arg(answered);
    return {name, measured, target,
            QStringLiteral("%1 / %2 (median / p99 over 50 ms)")
                .arg(median / 50, 0, 'f', 3)
                .arg(p99 / 50, 0, 'f', 3),
            answered == 0 && median <= 52 && p99 <= 55};
}

// Process CPU time over a long wait that gets no reply (the simulator's idle thread included).
Row waitCost(const Settings& settings) {
    const QString name = "cost of a wait", target = "<= 0.01 (60 ms CPU in 6000 ms)";
    Rig rig({});
    if (!rig.connectUnit())
        return notMeasured(name, target, "no connection");
    rig.sim().setFault("CZ", qm7sim::Fault{.noAnswer = true});
    const std::chrono::milliseconds wait = settings.smoke ? 300ms : 6000ms;
    QByteArray command("CZ"), expected(Qm7::kOk);
    const double cpu0 = cpuMs();
    const Clock::time_point start = Clock::now();
    const bool answered = rig.form().session.SendCommand_Check(command, expected, wait);
    const double wall = msSince(start), cpu = cpuMs() - cpu0;
    QString measured = QStringLiteral("%1 (%2 CPU in %3 wall)")
                           .arg(cpu / wall, 0, 'f', 4)
                           .arg(ms(cpu), ms(wall, 1));
    if (answered)
        measured += ", answered?";
    return {name, measured, target, {}, !answered && cpu / wall <= 0.01};
}

// Samples of one operation with the record kept on this machine's disk and without, alternated
// in blocks so that both meet the same machine; the first operation after each switch (which
// starts the record's writer) is not counted. sample answers a time, or nothing on a failure.
struct WithAndWithout {
    std::vector<double> with, without;
    int failed = 0;
};

WithAndWithout alternate(Rig& rig, int count,
                         const std::function<std::optional<double>()>& sample) {
    constexpr int kBlock = 25;
    QTemporaryDir dir;
    WithAndWithout samples;
    for (int done = 0; done < 2 * count;) {
        const bool recorded = (done / kBlock) % 2 == 0;
        rig.form().session.setRecordPath(recorded ? dir.filePath("record.csv") : QString());
        sample();
        for (int i = 0; i < kBlock && done < 2 * count; ++i, ++done) {
            const std::optional<double> taken = sample();
            if (!taken)
                ++samples.failed;
            else
                (recorded ? samples.with : samples.without).push_back(*taken);
        }
    }
    rig.form().session.setRecordPath(QString());
    return samples;
}

Row costRow(const QString& name, const QString& target, const WithAndWithout& s) {
    const double p99With = percentile(s.with, 99), p99Without = percentile(s.without, 99);
    const double added50 = percentile(s.with, 50) - percentile(s.without, 50);
    QString measured = QStringLiteral("with: median %1, p99 %2; without: median %3, p99 %4 (n=%5)")
                           .arg(ms(percentile(s.with, 50), 3), ms(p99With, 3),
                                ms(percentile(s.without, 50), 3), ms(p99Without, 3))
                           .arg(s.with.size());
    if (s.failed)
        measured += QStringLiteral(", %1 failed").arg(s.failed);
    return {name, measured, target,
            QStringLiteral("adds %1 median, %2 at p99")
                .arg(ms(added50, 3), ms(p99With - p99Without, 3)),
            s.failed == 0 && p99With - p99Without <= 5.0};
}

// From the last byte of the unit's last reply to the outcome shown in the status line, for a
// settings read on the paced line, with the record kept on this machine's disk and without.
Row recordCost(const Settings& settings) {
    const QString name = "cost of a record", target = "adds <= 5 ms at p99";
    Rig rig({.paced = true});
    if (!rig.connectUnit())
        return notMeasured(name, target, "no connection");
    Clock::time_point shown{};
    QObject::connect(rig.form().EditStatus, &QLineEdit::textChanged, [&] { shown = Clock::now(); });
    const auto sample = [&]() -> std::optional<double> {
        rig.sim().clearTranscript();
        rig.form().EditStatus->clear();  // so that the outcome's text is a change, and stamped
        BoxWatcher closer;               // a failed read's box must not stop the run
        rig.form().Button2Click(&rig.form());
        // The unit stamps its reply's end once its write has returned: wait for the stamp of
        // the reply to the last command ("D?").
        const std::vector<qm7sim::Received> received = rig.sim().transcript();
        Clock::time_point end{};
        const bool stamped =
            !received.empty() &&
            waitUntil([&] { return (end = rig.sim().lastReplyEnd()) > received.back().at; }, 1s);
        if (!rig.connected() || !stamped)
            return std::nullopt;
        return Ms(shown - end).count();
    };
    return costRow(name, target, alternate(rig, settings.smoke ? 10 : 500, sample));
}

// A whole FS rewrite on the paced line, from the click to the outcome shown: with the record,
// the row written ahead of "CFG" and the operation's own row both count.
Row rewriteRecordCost(const Settings& settings) {
    const QString name = "cost of a record, FS rewrite", target = "adds <= 5 ms at p99";
    Rig rig({.paced = true});
    if (!rig.connectUnit())
        return notMeasured(name, target, "no connection");
    Clock::time_point shown{};
    QObject::connect(rig.form().EditStatus, &QLineEdit::textChanged, [&] { shown = Clock::now(); });
    int value = 1000;
    const auto sample = [&]() -> std::optional<double> {
        rig.sim().clearTranscript();
        rig.form().EditStatus->clear();
        rig.form().EditFS->setText(QString::number(value = value % 500000 + 1));
        const Clock::time_point start = Clock::now();
        rig.form().Button1Click(&rig.form());
        if (!rig.connected() || rig.sim().commands().size() != 2)
            return std::nullopt;
        return Ms(shown - start).count();
    };
    return costRow(name, target, alternate(rig, settings.smoke ? 10 : 500, sample));
}

int openFds() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

}  // namespace

// Many settings reads on one connection: nothing may pile up.
Row endurance(const Settings& settings) {
    const QString name = "endurance", target = "RSS growth <= 1 MB, no fd";
    Rig rig({});
    if (!rig.connectUnit())
        return notMeasured(name, target, "no connection");
    const int warmUp = settings.smoke ? 20 : 500, count = settings.smoke ? 200 : 10000;
    int failed = 0;
    const auto reads = [&](int n) {
        for (int i = 0; i < n; ++i) {
            rig.form().Button2Click(&rig.form());
            failed += !rig.connected();
            // The simulated unit lives in this process; its record must not count as ours.
            rig.sim().clearTranscript();
        }
        QCoreApplication::processEvents();
    };
    reads(warmUp);
    const QString self = QStringLiteral("self");
    const long rss0 = statusKb(self, "VmRSS");
    const int fds0 = openFds();
    const Clock::time_point start = Clock::now();
    reads(count);
    const double took = msSince(start);
    const long growth = statusKb(self, "VmRSS") - rss0;
    const int fdGrowth = openFds() - fds0;
    QString measured = QStringLiteral("RSS %1%2 kB, fds %3%4 over %5 reads (%6 per read)")
                           .arg(growth >= 0 ? "+" : "")
                           .arg(growth)
                           .arg(fdGrowth >= 0 ? "+" : "")
                           .arg(fdGrowth)
                           .arg(count)
                           .arg(ms(took / count, 3));
    if (failed)
        measured += QStringLiteral(", %1 failed").arg(failed);
    return {name, measured, target, {}, failed == 0 && growth <= 1024 && fdGrowth <= 0};
}

Rows linkFigures(const Settings& settings) {
    Rows rows;
    for (auto* figure : {replyHandOver, wireLimitRatio, durableCheck, claimDecision,
                         timeOutPrecision, waitCost, recordCost, rewriteRecordCost}) {
        rows.push_back(figure(settings));
        std::fprintf(stderr, "%s: %s\n", rows.back().figure.toUtf8().constData(),
                     rows.back().measured.toUtf8().constData());
    }
    return rows;
}

}  // namespace bench
