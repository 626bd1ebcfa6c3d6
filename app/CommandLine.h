#pragma once
// The command line: questions answered without a window, and what the window's run is told.

#include <QString>
#include <optional>

struct CommandLine {
    // Set when the command line was answered on its own (help, version, the serial ports, a
    // port-map change, a bad use): the process ends with this code and no window opens.
    std::optional<int> exitCode;
    // --record FILE: where the calibration record is kept; empty for its default place.
    QString recordPath;
    // --report UNIT [--out FILE]: make that unit's calibration report from the record, no window.
    std::optional<QString> reportUnit;
    QString reportOut;  // empty for the default name
};

// Reads argv. Answers what needs no window on stdout (stderr for errors, one line, exit code 2)
// without needing a display; otherwise answers no exit code and the options for the window.
CommandLine ReadCommandLine(int argc, char** argv);
