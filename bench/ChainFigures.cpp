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

// One --verify-record by the binary: seconds and peak resident memory (the kernel's count for
// the child alone, MB); none when it did not find the record intact.
struct Verified {
    double seconds = 0;
    long peakMb = 0;
};
std::optional<Verified> verifyOnce(const QString& tool, const QString& path) {
    const QByteArray program = QFile::encodeName(tool), arg = "--verify-record",
                     file = QFile::encodeName(path);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(arg.constData()),
                    const_cast<char*>(file.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return std::nullopt;
    const double seconds = msSince(start) / 1000.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return Verified{seconds, usage.ru_maxrss / 1024};
}

}  // namespace

// --verify-record of a 2 GB record by the real binary, and by an earlier build's beside it when
// given: runs interleaved on the same file, which the page cache holds for both alike.
Rows verifyFigures(const Settings& settings) {
    const qint64 bytes = settings.smoke ? (qint64(20) << 20) : (qint64(2) << 30);
    const QString figure = QStringLiteral("QM7_Cal --verify-record of a %1 MB record, %2");
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-verify-XXXXXX"));
    const QString path = dir.filePath("record.csv");
    const QByteArray header = recordHeader();
    const QByteArray body = recordRow(typicalRow()).chopped(2);
    qint64 rows = 0;
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return {{figure.arg(bytes >> 20).arg("this build"),
                     QStringLiteral("cannot write ") + path,
                     {},
                     {},
                     std::nullopt}};
        out.write(header);
        ChainLink link = firstLink(header);
        QByteArray chunk;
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
    const double mb = double(QFileInfo(path).size()) / double(1 << 20);
    struct Build {
        QString name, binary;
        std::vector<double> seconds;
        long peakMb = 0;
        bool failed = false;
    };
    std::vector<Build> builds = {
        {"this build", buildDir() + QStringLiteral("/QM7_Cal"), {}, 0, false}};
    if (!settings.before.isEmpty())
        builds.push_back({"before (" + settings.before + ")",
                          settings.before + QStringLiteral("/QM7_Cal"),
                          {},
                          0,
                          false});
    const int runs = settings.smoke ? 1 : 3;
    for (int i = 0; i < runs; ++i) {
        for (Build& b : builds) {
            if (const auto v = verifyOnce(b.binary, path)) {
                b.seconds.push_back(v->seconds);
                b.peakMb = std::max(b.peakMb, v->peakMb);
            } else {
                b.failed = true;
            }
        }
    }
    QFile::remove(path);
    Rows out;
    const auto rate = [&](const Build& b) { return mb / percentile(b.seconds, 50); };
    for (const Build& b : builds) {
        if (b.failed || b.seconds.empty()) {
            out.push_back({figure.arg(bytes >> 20).arg(b.name),
                           QStringLiteral("not intact"),
                           QStringLiteral(">= 150 MB/s, <= 64 MB"),
                           {},
                           false});
            continue;
        }
        out.push_back({figure.arg(bytes >> 20).arg(b.name),
                       QStringLiteral("%1 s (%2 MB/s; median of %3), peak RSS %4 MB, %5 rows")
                           .arg(percentile(b.seconds, 50), 0, 'f', 2)
                           .arg(rate(b), 0, 'f', 0)
                           .arg(b.seconds.size())
                           .arg(b.peakMb)
                           .arg(rows),
                       QStringLiteral(">= 150 MB/s, <= 64 MB"),
                       {},
                       rate(b) >= 150 && b.peakMb <= 64});
    }
    if (builds.size() == 2 && !builds[0].failed && !builds[1].failed) {
        const double ratio = rate(builds[0]) / rate(builds[1]);
        out.push_back({QStringLiteral("--verify-record throughput, this build over before"),
                       QStringLiteral("%1x (%2 against %3 MB/s)")
                           .arg(ratio, 0, 'f', 2)
                           .arg(rate(builds[0]), 0, 'f', 0)
                           .arg(rate(builds[1]), 0, 'f', 0),
                       QStringLiteral(">= 2x, peak <= 64 MB"),
                       {},
                       ratio >= 2 && builds[0].peakMb <= 64});
    }
    return out;
}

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

    Rows figures = {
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
    for (Row& row : verifyFigures(settings))
        figures.push_back(std::move(row));
    return figures;
}

}  // namespace bench
