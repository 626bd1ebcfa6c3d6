#pragma once
// With ask_unit = yes, the unit and reference in force outlive the run: they are kept in the
// user's state folder, beside the default record, and taken again at the next start.

#include <QString>
#include <optional>

struct KeptLabels {
    std::optional<QString> unit, reference;
};

// The file: $XDG_STATE_HOME/QM7_Cal/in-force.conf.
QString keptLabelsPath();

// What the last run kept; nothing of a label the file lacks or that no row may carry.
KeptLabels readKeptLabels();

// Keeps them for the next start; false and why when the file cannot be written.
bool keepLabels(const QString& unit, const QString& reference, QString* why);
