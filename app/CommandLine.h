#pragma once
// The command line: questions answered without a window, and what the window's run is told.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "report/ReportCommand.h"

// One step of a run without the window (--run), and the run.
struct BatchStep {
    enum class Kind { Check, Read, Fs, Zero, Load };
    Kind kind = Kind::Check;
    QString value;  // fs= and load=: the text as if typed into the box
    QString given;  // the step as the command line wrote it
};
struct BatchRun {
    int port = 0;    // 1 to 21: ComboBox1's entry plus one
    QString device;  // else a device named by its path (/dev/ttyUSB0), claimed as a port is
    std::vector<BatchStep> steps;
    bool json = false;
};

struct CommandLine {
    // Set when the command line was answered on its own (help, version, the serial ports, a
    // port-map change, a bad use): the process ends with this code and no window opens.
    std::optional<int> exitCode;
    // The file the calibration record goes to, the settings and the command line weighed
    // (--record FILE, --no-record, the settings' record, else its default place); empty when
    // no record is kept.
    QString recordPath;
    // The unit and the reference load the rows name (--unit, --reference, else the settings);
    // empty when none is named.
    QString unit, reference;
    // What this command line itself named, for a copy that is already running.
    std::optional<QString> givenUnit, givenReference;
    // ask_unit = yes: the window asks for the unit before every connection check, shows
    // it in the caption, and keeps it and the reference across restarts.
    bool askUnit = false;
    // A settings file ignored: the line standard error got, for the window to show too.
    QStringList settingsIgnored;
    // --report UNIT [--out FILE]: make that unit's calibration report from the record, no window.
    std::optional<QString> reportUnit;
    QString reportOut;  // empty for the default name
    // The report's selection, customer, detail and the lab's settings.
    ReportRequest report;
    // --port COMn --run STEPS: the operations to run on a window that is never shown.
    std::optional<BatchRun> batch;
};

// Reads argv and the settings files. Answers what needs no window on stdout (stderr for errors,
// one line, exit code 2) without needing a display; otherwise answers no exit code and the
// options for the window.
CommandLine readCommandLine(int argc, char** argv);
