#pragma once
// The lasting choices: a lab's settings file and the user's, in the XDG configuration folders
// ($XDG_CONFIG_DIRS, normally /etc/xdg, and $XDG_CONFIG_HOME, normally ~/.config), each
// QM7_Cal/QM7_Cal.conf. The user's file wins over the lab's; the command line over both.
//
//     # a comment, on a line of its own: a value never holds one
//     record = /srv/lab/qm7/record.csv     (or ~/…, or off; empty: the default place)
//     unit = SN-0042
//     reference = Load cell R-7, certificate 2026-117
//     ask_unit = yes                        (ask for the unit before every check; default no)
//     lab = …, lab_address = …, accreditation = …, station = …, load_unit = kN,
//     authorised_by = A. Mori, head of calibration   (for reports)

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Where the record goes.
struct RecordChoice {
    enum class Kind { DefaultPlace, Off, File };
    Kind kind = Kind::DefaultPlace;
    QString path;  // absolute, for File
};

struct Settings {
    std::optional<RecordChoice> record;
    std::optional<QString> unit, reference;  // empty: none
    std::optional<bool> askUnit;
    // What a report names; empty: not set.
    std::optional<QString> lab, labAddress, accreditation, station, loadUnit, authorisedBy;
};

// A settings file that cannot be used, as a whole, and why.
struct RefusedSettings {
    QString path, why;
};

struct SettingsRead {
    Settings settings;
    // The files that cannot be used: what they would have set is as the others and the
    // defaults have it.
    QList<RefusedSettings> refused;
    // A unit or reference no row may carry: the line saying so; the tool must not start with it.
    QString unitRefusal, referenceRefusal;
    // A text for the report that it cannot print: the line saying so; no report is made with it.
    QString reportRefusal;
};

// The longest texts a report takes from the settings and the command line.
inline constexpr qsizetype kMaxLabText = 500;
inline constexpr qsizetype kMaxLoadUnitLength = 20;

// Reads the lab's files (the first folder of $XDG_CONFIG_DIRS weighs most), then the user's. A
// file that is missing counts as empty; one that cannot be read, is a folder or is malformed
// counts as empty and is in refused.
SettingsRead readSettings();

// The line for standard error of a refused file: for a start that goes on without it, or for a
// run, which does not (its record could otherwise go somewhere the lab did not choose).
QString ignoredLine(const RefusedSettings& refused);
QString stopsTheRunLine(const RefusedSettings& refused);

// The user's file: $XDG_CONFIG_HOME/QM7_Cal/QM7_Cal.conf.
QString userSettingsPath();

// A path as a shell user means it: ~ and ~user/… from the home folder, the rest as it is.
// Nothing for an unknown ~user.
std::optional<QString> expandHome(const QString& path);
