#pragma once
// With ask_unit = yes, the unit and reference in force outlive the run: they are kept in the
// user's state folder, beside the default record, and taken again at the next start.

#include <QString>
#include <optional>

struct KeptLabels {
    std::optional<QString> unit, reference;
    // Why the file was not taken, one line for standard error; empty when it was read or is
    // missing.
    QString ignored;
};

// The file: $XDG_STATE_HOME/QM7_Cal/in-force.conf.
QString keptLabelsPath();

// What the last run kept, byte for byte as it was taken. A file that others could have written,
// that is no file this tool writes, or that is not a regular file at all (a link is never
// followed) keeps nothing, and ignored says why and whether the next keep replaces it.
KeptLabels readKeptLabels();

// Keeps them for the next start, in a file the user alone may read and write, whatever the
// file it replaces allowed; false and why when the file cannot be written (what stands at its
// name is a link, a folder or no regular file: never followed nor removed).
bool keepLabels(const QString& unit, const QString& reference, QString* why);
