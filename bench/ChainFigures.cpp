// What the chain of hashes costs: one row's hash and the look back for the previous row, and a
// verification of a long record.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    r.kind = OperationKind::Fs;
    r.operation = kindCaption(r.kind);
    r.fsEntered = QStringLiteral("2000");
    r.fsWritten = QStringLiteral("002000");
    r.status = QStringLiteral("設定書換え完了 ...");
    r.exchanges = {{"SON\r", RecordedExchange::Outcome::Replied, "OK\r"},
                   {"CFG002000\r", RecordedExchange::Outcome::Replied, "OK\r"}};
    return r;
}

// --verify-record of a record of about `bytes` bytes by the real binary: its time and its peak
// resident memory (the kernel's count for the child alone).
Row verifyLarge(const Settings& settings) {
    // The constants are widened to qint64 before the shift: 2 << 30 is 2,147,483,648, one more
    // than a 32-bit int holds. A smoke run takes 20 << 20, or 20,971,520 bytes.
    const qint64 bytes = settings.smoke ? (qint64(20) << 20) : (qint64(2) << 30);
    const QString figure =
        QStringLiteral("QM7_Cal --verify-record of a %1 MB record").arg(bytes >> 20);
    const QString tool = buildDir() + QStringLiteral("/QM7_Cal");
    // A template with a path puts the directory under the working directory instead of the
    // system's temporary folder, so that disk needs room for the full 2 GiB.
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-verify-XXXXXX"));
    const QString path = dir.filePath("record.csv");
    const QByteArray header = recordHeader();
    const QByteArray body = recordRow(typicalRow()).chopped(2);
    qint64 rows = 0;
    {
        // The inner block closes the file before its size is taken and the child opens it, so no
        // bytes are left behind in QFile's buffer.
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return {figure, QStringLiteral("cannot write ") + path, {}, {}, std::nullopt};
        out.write(header);
        ChainLink link = firstLink(header);
        QByteArray chunk;
        // Written and pending bytes are counted together, so moving a chunk to the file leaves the
        // sum as it was. The loop ends with the row that reaches the target, less than one row
        // beyond it.
        while (out.size() + chunk.size() < bytes) {
            const QByteArray row = chainedRow(body, link);
            link = *linkOf(QByteArrayView(row).chopped(2), recordColumns());
            chunk += row;
            ++rows;
            if (chunk.size() > (4 << 20))
                out.write(std::exchange(chunk, QByteArray()));
        }
        out.write(chunk);
    }
    const qint64 size = QFileInfo(path).size();
    // Named arrays, because argv below holds bare pointers into them that must stay valid until
    // posix_spawn has returned.
    const QByteArray program = QFile::encodeName(tool), arg = "--verify-record",
                     file = QFile::encodeName(path);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(arg.constData()),
                    const_cast<char*>(file.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected: the child's report is dropped, while its error output still
    // reaches ours.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // The wait is tried only after a successful spawn: pid would otherwise still be 0, which asks
    // wait4 for any child of this process group.
    if (spawned != 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return {figure, QStringLiteral("did not run"), {}, {}, std::nullopt};
    const double seconds = msSince(start) / 1000.0;
    QFile::remove(path);
    const bool intact = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // In MiB per second, process start and exit included. 2048 MiB in 10 s gives 204.8 and passes;
    // the limit of 150 allows about 13.6 s.
    const double rate = double(size) / double(1 << 20) / seconds;
    // Linux reports ru_maxrss in kB, and the division rounds down, so a peak of up to 66,559 kB
    // still counts as 64 MB.
    const long peakMb = usage.ru_maxrss / 1024;
    return {figure,
            intact ? QStringLiteral("%1 s (%2 MB/s), peak RSS %3 MB, %4 rows")
                         .arg(seconds, 0, 'f', 1)
                         .arg(rate, 0, 'f', 0)
                         .arg(peakMb)
                         .arg(rows)
                   : QStringLiteral("not intact"),
            QStringLiteral(">= 150 MB/s, <= 64 MB"),
            {},
            intact && rate >= 150 && peakMb <= 64};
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
    // The rows differ only in their links, each taken from the row before, so the look back below
    // has a real chain to read.
    for (int i = 0; i < 64; ++i) {
        const QByteArray row = chainedRow(body, link);
        link = *linkOf(QByteArrayView(row).chopped(2), columns);
        file += row;
    }
    std::vector<double> perRow;
    // The file stays as it is, so each sample does the same work: copy the last 4096 bytes, find
    // the last link in them, build the row that would follow.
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
        // The loop above left link at its 64th row; this file is a new chain and has to start from
        // its own header.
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
    // The row count is compared too, so a verdict that covers only part of the file does not pass.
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
        verifyLarge(settings),
    };
}

}  // namespace bench
