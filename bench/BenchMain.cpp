// qm7bench: measures the tool against the simulated unit and prints one table of figures.
// Missed targets are reported, never turned into a failing exit code.
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bench/Bench.h"

namespace bench {

// The samples come by value because they are sorted here. Without samples the result is NAN, so
// callers check for an empty list first when they need a real figure.
double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return NAN;
    std::sort(samples.begin(), samples.end());
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(samples.size())));
    // Ranks count from 1, the vector from 0. For p = 0 the rank is 0, and the clamp turns it into
    // 1, the smallest sample, instead of reading before the start.
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

long statusKb(const QString& pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just its beginning. From "VmHWM:   18432 kB"
    // the rest is trimmed to "18432 kB", and its first word gives 18432.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Clock is steady, so setting the system time during a measurement does not change the result.
// Fractions of a millisecond are kept.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace bench

namespace {

// Column widths count characters, so that the table lines up whatever the text.
QString padded(const QString& text, int width) {
    // Text longer than the width stays whole; the max keeps the count of spaces from going
    // negative.
    return text + QString(std::max(0, width - int(text.size())), ' ');
}

// Works in two passes: the widths must be known from the heading and all rows before the first
// line is printed. The verdict comes last and needs no padding.
void printTable(const bench::Rows& rows) {
    const QStringList head = {"figure", "measured", "target", "ratio to limit", "verdict"};
    int widths[4] = {};
    for (int c = 0; c < 4; ++c)
        widths[c] = int(head[c].size());
    const auto cells = [](const bench::Row& r) {
        return QStringList{r.figure, r.measured, r.target, r.ratio};
    };
    for (const auto& r : rows) {
        const QStringList c = cells(r);
        for (int i = 0; i < 4; ++i)
            widths[i] = std::max(widths[i], int(c[i].size()));
    }
    // Needs five texts: cells() gives four, so the caller has to append the verdict before
    // calling.
    const auto line = [&](const QStringList& c) {
        QString text;
        for (int i = 0; i < 4; ++i)
            text += padded(c[i], widths[i]) + " | ";
        // The text is passed as an argument, not as the format, so a percent sign in a figure
        // prints as it is.
        std::printf("%s%s\n", text.toUtf8().constData(), c[4].toUtf8().constData());
    };
    line(head);
    // Of the extra 20, the four separators of three characters take 12, which leaves 8 for the
    // verdict column, whose longest word has 7.
    std::printf(
        "%s\n",
        QString(widths[0] + widths[1] + widths[2] + widths[3] + 20, '-').toUtf8().constData());
    // An empty met has to be tested before it is read: it means not measured and shows as skipped,
    // not as a miss.
    for (const auto& r : rows)
        line(cells(r) << (!r.met ? "skipped" : *r.met ? "met" : "MISSED"));
}

}  // namespace

int main(int argc, char** argv) {
    bench::Settings settings;
    bool linkOnly = false;      // the in-process link figures alone: a short run on a busy machine
    bool batchOnly = false;     // the batch mode's figures alone
    bool reportOnly = false;    // the report's figure alone
    bool processOnly = false;   // the real binary's start-up and memory alone
    bool chainOnly = false;     // the record chain's figures (--verify-record of 2 GB) alone
    bool languageOnly = false;  // start-ups under a Japanese locale against C.UTF-8 alone
    bool entryOnly = false;     // the entry against --before's alone
    bool speedOnly = false;  // the batch check's wire ratio and --verify-record, against --before
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            settings.smoke = true;
        } else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc) {
            settings.before = QFile::decodeName(argv[++i]);
        } else if (std::strcmp(argv[i], "--speed") == 0) {
            speedOnly = true;
        } else if (std::strcmp(argv[i], "--link") == 0) {
            linkOnly = true;
        } else if (std::strcmp(argv[i], "--batch") == 0) {
            batchOnly = true;
        } else if (std::strcmp(argv[i], "--report") == 0) {
            reportOnly = true;
        } else if (std::strcmp(argv[i], "--process") == 0) {
            processOnly = true;
        } else if (std::strcmp(argv[i], "--chain") == 0) {
            chainOnly = true;
        } else if (std::strcmp(argv[i], "--language") == 0) {
            languageOnly = true;
        } else if (std::strcmp(argv[i], "--entry") == 0) {
            entryOnly = true;
        } else {
            std::fprintf(stderr,
                         "usage: qm7bench [--smoke] [--before DIR] [--link | --batch | --report | "
                         "--process | --chain | --language | --speed | --entry]\n");
            return 2;
        }
    }
    HarnessApplication application(argc, argv);

    bench::Rows rows;
    if (speedOnly) {
        rows = bench::batchWireFigures(settings);
        const bench::Rows verify = bench::verifyFigures(settings);
        rows.insert(rows.end(), verify.begin(), verify.end());
    } else {
        rows = reportOnly     ? bench::reportFigures(settings)
               : batchOnly    ? bench::batchFigures(settings)
               : processOnly  ? bench::processFigures(settings)
               : chainOnly    ? bench::chainFigures(settings)
               : languageOnly ? bench::languageFigures(settings)
               : entryOnly    ? bench::entryFigures(settings)
                              : bench::linkFigures(settings);
    }
    if (!linkOnly && !batchOnly && !reportOnly && !processOnly && !chainOnly && !languageOnly &&
        !speedOnly && !entryOnly) {
        const bench::Rows process = bench::processFigures(settings);
        rows.insert(rows.end(), process.begin(), process.end());
        const bench::Rows language = bench::languageFigures(settings);
        rows.insert(rows.end(), language.begin(), language.end());
        rows.push_back(bench::endurance(settings));
        const bench::Rows chain = bench::chainFigures(settings);
        rows.insert(rows.end(), chain.begin(), chain.end());
        for (const bench::Row& row : bench::reportFigures(settings))
            rows.push_back(row);
        const bench::Rows batch = bench::batchFigures(settings);
        rows.insert(rows.end(), batch.begin(), batch.end());
        const bench::Rows wire = bench::batchWireFigures(settings);
        rows.insert(rows.end(), wire.begin(), wire.end());
    }
    std::printf("\n%s\n", settings.smoke
                              ? "QM7 Cal benchmarks (smoke run: counts too small to judge)"
                              : "QM7 Cal benchmarks");
    printTable(rows);
    return 0;
}
