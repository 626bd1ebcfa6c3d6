#pragma once
// The command line: questions answered without a window, and what the window's run is told.

#include <QString>
#include <optional>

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
    // --report UNIT [--out FILE]: make that unit's calibration report from the record, no window.
    std::optional<QString> reportUnit;
    QString reportOut;  // empty for the default name
};

// Reads argv and the settings files. Answers what needs no window on stdout (stderr for errors,
// one line, exit code 2) without needing a display; otherwise answers no exit code and the
// options for the window.
CommandLine ReadCommandLine(int argc, char** argv);
