#pragma once
// The calibration report of one unit as an A4 PDF: Japanese with the English term beside each
// heading, readable in black and white, the font embedded.

#include <QIODevice>
#include <QString>

#include "report/UnitRows.h"

struct ReportFacts {
    QString unit;         // as the technician typed it
    QString recordFile;   // the record's absolute path
    QString toolVersion;  // of the tool that makes the report
    UnitRows rows;
};

// The report's number: the date of the unit's last row and the start of a SHA-256 over the unit,
// that row's time and its hash, so the same record always gives the same number.
QString reportNumber(const ReportFacts& facts);

// Writes the PDF to device (open for writing); the number of pages, or 0 and why when the font
// cannot be had.
int writeReport(const ReportFacts& facts, QIODevice* device, QString* why);

// A text as the page shows it: control and formatting characters (which the record escapes, but
// a record can be written by anyone) as \uHHHH, and at most limit characters, the rest counted.
QString pageText(const QString& text, qsizetype limit = 300);
