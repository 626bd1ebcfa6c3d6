// The report of one unit out of a long, shared record: verification, reading and the PDF.
#include <QFile>
#include <QTemporaryDir>
#include <ctime>

#include "bench/Bench.h"
#include "record/Chain.h"
#include "record/OperationRecord.h"
#include "record/Verify.h"
#include "report/ReportCommand.h"

namespace bench {

namespace {

// A record of rows operations in the tool's shape and chain, one in every `every` of unit U-1.
QByteArray longRecord(int rows, int every) {
    const QByteArray header = recordHeader();
    const qsizetype columns = header.count(',') + 1;
    QByteArray out = header;
    ChainLink link = firstLink(header);
    for (int n = 0; n < rows; ++n) {
        OperationRecord r;
        r.time = QDateTime::fromSecsSinceEpoch(1797206400 + n);
        r.user = QStringLiteral("lab");
        r.host = QStringLiteral("bench-%1").arg(n % 4);
        r.port = QStringLiteral("COM3");
        r.device = QStringLiteral("/dev/ttyUSB0");
        r.model = "QM7";
        r.version = "1.05";
        r.unit = n % every == 0 ? QStringLiteral("U-1") : QStringLiteral("U-%1").arg(n % 97 + 2);
        r.reference = QStringLiteral("REF-20kN cert. 4711");
        r.operation = QStringLiteral("荷重校正");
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

}  // namespace

Row reportFigure(const Settings& settings) {
    const int rows = settings.smoke ? 1000 : 100000;
    const int every = settings.smoke ? 10 : 100;
    QTemporaryDir dir;
    const QString record = dir.filePath("record.csv");
    QFile file(record);
    if (!file.open(QIODevice::WriteOnly) || file.write(longRecord(rows, every)) < 0)
        return {"report of a unit", "cannot write the record", "", "", std::nullopt};
    file.close();

    const auto verify = [](const QString& path) {
        const Verdict verdict = verifyRecord(path, recordHeader());
        return RecordCheck{verdict.kind == Verdict::Kind::Intact, verdict.finding};
    };
    // Wall time is the figure; the processor time beside it shows what a loaded machine adds.
    std::vector<double> samples, cpu;
    for (int i = 0; i < (settings.smoke ? 1 : 5); ++i) {
        const auto start = Clock::now();
        const std::clock_t cpuStart = std::clock();
        const ReportOutcome outcome =
            makeReport({"U-1", record, dir.filePath("report.pdf"), "bench"}, verify);
        samples.push_back(msSince(start));
        cpu.push_back(1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        if (outcome.exitCode != 0)
            return {"report of a unit", outcome.errors.join(' '), "", "", std::nullopt};
    }
    const double median = percentile(samples, 50);
    return {QStringLiteral("report: unit of %1 rows in a record of %2 (median of %3)")
                .arg(rows / every)
                .arg(rows)
                .arg(samples.size()),
            QStringLiteral("%1 ms (processor %2 ms)")
                .arg(median, 0, 'f', 0)
                .arg(percentile(cpu, 50), 0, 'f', 0),
            "< 1000 ms", "", median < 1000};
}

}  // namespace bench
