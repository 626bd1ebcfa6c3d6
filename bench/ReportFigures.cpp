// The report of one unit out of a long, shared record: verification, reading and the PDF, as the
// real binary does it (wall time and peak memory of the whole process).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "bench/Bench.h"
#include "record/Chain.h"
#include "record/OperationRecord.h"
#include "tests/harness/Harness.h"

namespace bench {

namespace {

// A record of rows operations in the tool's shape and chain, one in every `every` of unit U-1,
// `spacing` seconds apart.
QByteArray longRecord(int rows, int every, int spacing) {
    const QByteArray header = recordHeader();
    const qsizetype columns = header.count(',') + 1;
    QByteArray out = header;
    ChainLink link = firstLink(header);
    for (int n = 0; n < rows; ++n) {
        OperationRecord r;
        r.time = QDateTime::fromSecsSinceEpoch(1797206400 - qint64(rows - n) * spacing);
        r.user = QStringLiteral("lab");
        r.host = QStringLiteral("bench-%1").arg(n % 4);
        r.port = QStringLiteral("COM3");
        r.device = QStringLiteral("/dev/ttyUSB0");
        r.model = "QM7";
        r.version = "1.05";
        r.unit = n % every == 0 ? QStringLiteral("U-1") : QStringLiteral("U-%1").arg(n % 97 + 2);
        r.reference = QStringLiteral("REF-20kN cert. 4711");
        r.kind = OperationKind::Load;
        r.operation = kindCaption(r.kind);
        r.outcome = OperationOutcome::Done;
        r.fsRead = QStringLiteral("10000");
        r.loadEntered = QStringLiteral("5000");
        r.loadSent = QStringLiteral("005000");
        r.status = QStringLiteral("荷重校正完了 ... ");
        r.exchanges = {{"D?\r", RecordedExchange::Outcome::Replied, "010000\r"},
                       {"SON\r", RecordedExchange::Outcome::Replied, "OK\r"},
                       {"CL005000\r", RecordedExchange::Outcome::Replied, "OK\r"}};
        const QByteArray line = chainedRow(recordRow(r).chopped(2), link);
        link = *linkOf(QByteArrayView(line).chopped(2), columns);
        out += line;
    }
    return out;
}

// The real binary's report run: wall time in ms and peak resident memory in MB, or nothing.
std::optional<std::pair<double, double>> timedReport(const QString& record, const QString& out,
                                                     const QList<QByteArray>& more) {
    const QByteArray tool = (buildDir() + "/QM7_Cal").toLocal8Bit();
    QList<QByteArray> args = {
        tool,    "--report",        "U-1",      "--record", record.toLocal8Bit(),
        "--out", out.toLocal8Bit(), "--replace"};
    args += more;
    std::vector<char*> argv;
    for (QByteArray& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, tool.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return std::pair(msSince(start), double(usage.ru_maxrss) / 1024.0);
}

Row reportFigure(const Settings& settings, const QString& what, const QList<QByteArray>& args,
                 int spacing, const QString& target, double limit) {
    const int rows = settings.smoke ? 3000 : 300000;
    const int every = 10;
    const QString name = QStringLiteral("report: unit of %1 rows in a record of %2, %3")
                             .arg(rows / every)
                             .arg(rows)
                             .arg(what);
    QTemporaryDir dir;
    const QString record = dir.filePath("record.csv");
    QFile file(record);
    if (!file.open(QIODevice::WriteOnly) || file.write(longRecord(rows, every, spacing)) < 0)
        return {name, "cannot write the record", "", "", std::nullopt};
    file.close();

    std::vector<double> samples, peaks;
    for (int i = 0; i < (settings.smoke ? 1 : 3); ++i) {
        const auto run = timedReport(record, dir.filePath("report.pdf"), args);
        if (!run)
            return {name, "the report failed", "", "", std::nullopt};
        samples.push_back(run->first);
        peaks.push_back(run->second);
    }
    const double median = percentile(samples, 50);
    const double peak = *std::max_element(peaks.begin(), peaks.end());
    return {name + QStringLiteral(" (median of %1)").arg(samples.size()),
            QStringLiteral("%1 ms, peak %2 MB").arg(median, 0, 'f', 0).arg(peak, 0, 'f', 0), target,
            "", median < limit && peak < 200};
}

}  // namespace

Rows reportFigures(const Settings& settings) {
    // The whole history a second apart, as before the selection existed; the default selection
    // in a record that spans years, ten minutes apart, so that its last day holds a day's rows.
    return {reportFigure(settings, QStringLiteral("the whole run, --all"), {"--all"}, 1,
                         QStringLiteral("< 3000 ms, < 200 MB"), 3000),
            reportFigure(settings, QStringLiteral("the default selection (last calibration day)"),
                         {}, 600, QStringLiteral("< 1000 ms, < 200 MB"), 1000)};
}

}  // namespace bench
