#pragma once
// What every figure reports, and the few helpers the figures share.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

#include "tests/harness/Harness.h"

namespace bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Settings {
    bool smoke = false;  // tiny counts and short waits: proves the figures still run
    // An earlier build's folder (--before DIR): its QM7_Cal runs interleaved with this build's
    // where a figure compares the two.
    QString before;
};

// One line of the table.
struct Row {
    QString figure;
    QString measured;
    QString target;
    QString ratio;            // to the physical limit; empty where none applies
    std::optional<bool> met;  // empty when the figure could not be measured
};

using Rows = std::vector<Row>;

// Serial line: 38400 bit/s, 10 bits a byte.
constexpr double kByteMs = 10.0 * 1000.0 / 38400.0;

// Nearest-rank percentile (p in 0..100) of the samples.
double percentile(std::vector<double> samples, double p);

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when not found.
long statusKb(const QString& pid, const char* field);

double msSince(Clock::time_point start);

// One whole process, start to exit, its standard output thrown away, and its peak resident
// memory (kB); none when it failed.
struct Run {
    double ms = 0;
    long peakKb = 0;
};
std::optional<Run> timed(const QString& program, const QStringList& args,
                         const QProcessEnvironment& env);

// A pyserial script doing the connection check's five exchanges: python3 SCRIPT DEVICE.
extern const char* const kPyserialCheck;

// In-process figures against a simulator in a thread: hand-over, wire ratio, time-out,
// wait cost.
Rows linkFigures(const Settings& settings);

// The record's chain of hashes: a row's hash, and a long record verified.
Rows chainFigures(const Settings& settings);

// Many settings reads in-process: growth of memory and of open descriptors.
Row endurance(const Settings& settings);

// The report of a unit with 30,000 rows in a record of 300,000 by the real binary: time, memory;
// of its whole history (--all) and of the default selection (its last calibration day).
Rows reportFigures(const Settings& settings);

// The real binary under a private X server: start-up and memory.
Rows processFigures(const Settings& settings);

// Start-up of the window and of --version under a Japanese locale against C.UTF-8.
Rows languageFigures(const Settings& settings);

// The batch mode as a whole process against a pyserial script; what 100 runs leave behind.
Rows batchFigures(const Settings& settings);

// A batch connection check against the wire, the lock folder where the system keeps it, this
// build beside the earlier one when given.
Rows batchWireFigures(const Settings& settings);

// --verify-record of a 2 GB record by this build, beside the earlier one when given.
Rows verifyFigures(const Settings& settings);

// The entry against an earlier build's (--before DIR), side by side and taken in turns: a batch
// check (and the pyserial script), the window's start-up, --version and the libraries each loads.
Rows entryFigures(const Settings& settings);

// The processor time (user and system) of the children ended so far, in ms.
double childrenCpuMs();

}  // namespace bench
