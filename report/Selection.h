#pragma once
// Which of a unit's operations a report covers, and what they say about its calibration.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "report/UnitRows.h"

// The days asked for: from and to as yyyy-MM-dd, both inclusive, empty where open; all for the
// whole history; nothing set for the day of the unit's last successful zero or load calibration.
struct SelectionAsked {
    QString from, to;
    bool all = false;
};

struct Selection {
    QString first, last;  // the period's first and last day
    QString how;          // "all", "days" or "last calibration day": part of the report's number
    std::vector<UnitOperation> ops;
    QString fsBefore;  // the FS display value last read before the selection, if any
};

// The operations of rows the selection holds; nothing and why (one line) when it holds none.
std::optional<Selection> selectOperations(const UnitRows& rows, const SelectionAsked& asked,
                                          QString* why);

// Whether the selection completes a calibration: a successful zero and load calibration after
// the last FS rewrite, neither of them failed again since.
struct CalibrationVerdict {
    bool completed = false;
    QString asFound, asLeft;      // FS display values; empty when not read
    QString loadSent, reference;  // of the last load calibration
    QString zeroTime, loadTime;
    QStringList missing;  // what keeps it from being completed, one line each
};
CalibrationVerdict verdictOf(const Selection& selection);

// A status text as the page shows it: trailing dots and blanks gone.
QString trimmedStatus(const QString& status);
