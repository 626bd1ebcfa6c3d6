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
    std::vector<UnitOperation> ops;  // marked within the selection (markSelection)
};

// The operations of rows the selection holds; nothing and why (one line naming record, the
// record's name as shown) when it holds none.
std::optional<Selection> selectOperations(const UnitRows& rows, const SelectionAsked& asked,
                                          const QString& record, QString* why);

// Marks each operation within ops alone: the last successful zero and load calibrations, the
// failures after the earlier of them that no later success of their kind made good (flagged),
// and every failure that one did (superseded).
void markSelection(std::vector<UnitOperation>& ops);

// What the selection says of the unit's calibration, from its own operations alone.
struct CalibrationVerdict {
    bool completed = false;
    QString asFound;  // the FS display value read before the first change; empty when none was
    QString asLeft;  // after the last change: read back, or written and confirmed; empty if unknown
    QString loadSent, reference;  // of the completing load calibration
    QString zeroTime, loadTime;
    // What keeps it from being completed, one line each, Japanese and English.
    QStringList missing;
    int notClassified = 0;  // rows of an older shape the report cannot classify
};
// Completed: after the last FS rewrite that may have reached the unit (which must have succeeded),
// the last zero and the last load calibration succeeded, and the load calibration names its
// reference.
CalibrationVerdict verdictOf(const Selection& selection);

// A status text as the page shows it: trailing dots and blanks gone.
QString trimmedStatus(const QString& status);
