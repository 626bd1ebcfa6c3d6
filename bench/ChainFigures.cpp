// What the chain of hashes costs: one row's hash and the look back for the previous row, and a
// verification of a long record.
#include <QFile>
#include <QTemporaryDir>

#include "bench/Bench.h"
#include "record/Chain.h"
#include "record/OperationRecord.h"
#include "record/Verify.h"

namespace bench {

namespace {

// A row as an FS rewrite leaves it: every field filled as the tool fills it.
OperationRecord typicalRow() {
    OperationRecord r;
    r.time = QDateTime::currentDateTime();
    r.user = QStringLiteral("lab");
    r.host = QStringLiteral("bench-pc");
    r.port = QStringLiteral("COM3");
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.model = "QM7";
    r.version = "1.05";
    r.unit = QStringLiteral("SN-0042");
    r.reference = QStringLiteral("Load cell R-7, certificate 2026-117");
    r.operation = QStringLiteral("設定書換え");
    r.fsEntered = QStringLiteral("2000");
    r.fsWritten = QStringLiteral("002000");
    r.status = QStringLiteral("設定書換え完了 ...");
    r.exchanges = {{"SON\r", RecordedExchange::Outcome::Replied, "OK\r"},
                   {"CFG002000\r", RecordedExchange::Outcome::Replied, "OK\r"}};
    return r;
}

}  // namespace

Rows chainFigures(const Settings& settings) {
    const int rows = settings.smoke ? 1000 : 100000;
    const QByteArray header = recordHeader();
    const QByteArray body = recordRow(typicalRow()).chopped(2);
    const qsizetype columns = recordColumns();

    // The hash of one row as the writer makes it: the look back over the file's last lines for
    // the previous link, then the chained row.
    QByteArray file = header;
    ChainLink link = firstLink(header);
    for (int i = 0; i < 64; ++i) {
        const QByteArray row = chainedRow(body, link);
        link = *linkOf(QByteArrayView(row).chopped(2), columns);
        file += row;
    }
    std::vector<double> perRow;
    for (int i = 0; i < (settings.smoke ? 100 : 10000); ++i) {
        const auto start = Clock::now();
        const auto previous = lastLink(file.right(4096), header, columns);
        const QByteArray row = chainedRow(body, *previous);
        perRow.push_back(msSince(start));
        Q_UNUSED(row);
    }

    // A long record verified.
    QTemporaryDir dir;
    const QString path = dir.filePath("record.csv");
    {
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(header);
        link = firstLink(header);
        for (int i = 0; i < rows; ++i) {
            const QByteArray row = chainedRow(body, link);
            link = *linkOf(QByteArrayView(row).chopped(2), columns);
            out.write(row);
        }
    }
    const auto start = Clock::now();
    const Verdict verdict = verifyRecord(path, header);
    const double verifyMs = msSince(start);
    const bool intact =
        verdict.kind == Verdict::Kind::Intact && verdict.intactRows == quint64(rows);

    return {
        {QStringLiteral("hash of a row, previous found (median / p99)"),
         QStringLiteral("%1 / %2 ms")
             .arg(percentile(perRow, 50), 0, 'f', 4)
             .arg(percentile(perRow, 99), 0, 'f', 4),
         QStringLiteral("< 0.1 ms"),
         {},
         percentile(perRow, 99) < 0.1},
        {QStringLiteral("--verify-record over %1 rows").arg(rows),
         intact ? QStringLiteral("%1 ms").arg(verifyMs, 0, 'f', 0) : QStringLiteral("not intact"),
         QStringLiteral("< 1000 ms"),
         {},
         intact && verifyMs < 1000},
    };
}

}  // namespace bench
