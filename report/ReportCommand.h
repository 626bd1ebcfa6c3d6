#pragma once
// QM7_Cal --report UNIT: the calibration report of one unit from the record, without a display.

#include <QString>
#include <QStringList>
#include <functional>

#include "report/ReportDocument.h"
#include "report/Selection.h"

struct ReportRequest {
    QString unit;        // as typed
    QString recordPath;  // the record to read
    QString outPath;     // empty: the default name in the current folder
    QString toolVersion;
    SelectionAsked selection = {};
    bool detail = false;  // every operation on its own line
    QString customer = {};
    LabFacts lab = {};
    bool replace = false;  // an existing file at the output path may be replaced
};

// What the record's chain of hashes says about the file.
struct RecordCheck {
    bool intact = false;
    QString finding;  // the verifier's words
};

// The default file name of a unit's report made on date (yyyy-MM-dd): QM7_Cal-<unit>-<date>.pdf,
// with every character of the unit that is no letter, digit, '-' or '_' as '_' and at most 64 of
// them, so that no unit ID can name another folder or hide a character. *changed tells whether
// the unit ID had to be altered.
QString defaultReportName(const QString& unit, const QString& date, bool* changed);

struct ReportOutcome {
    int exitCode = 1;
    QString path;        // of the report made
    QStringList errors;  // lines for standard error
};

// Checks the record with verify and makes the report: no file at all when there is none to
// make, and an existing file at the output path left as it is unless request.replace. Needs an
// application of the GUI kind.
ReportOutcome makeReport(const ReportRequest& request,
                         const std::function<RecordCheck(const QString& path)>& verify);

// makeReport run as the command: checks the record with verify, makes the report and prints its
// path on standard output; one line on standard error and no file when there is no report to make.
// The exit code: 0, or 1. Needs no display: without a running application it runs one on the
// offscreen platform.
int runReport(const ReportRequest& request,
              const std::function<RecordCheck(const QString& path)>& verify);
