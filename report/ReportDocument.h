#pragma once
// The calibration report of one unit as an A4 PDF: Japanese with the English term beside each
// heading, readable in black and white, the font embedded.

#include <QIODevice>
#include <QString>

#include <QHash>

#include "report/Selection.h"
#include "report/UnitRows.h"

// The lab's settings the page names; empty where not set.
struct LabFacts {
    QString lab, address, accreditation;
    QString station;       // else the rows' host names
    QString loadUnit;      // the unit of measure of the load values
    QString authorisedBy;  // name and role of who signs, printed under the signature line
};

struct ReportFacts {
    QString unit;         // as the technician typed it
    QString recordFile;   // the record's absolute path
    QString toolVersion;  // of the tool that makes the report
    UnitRows rows;        // the selection's operations only
    Selection selection;
    LabFacts lab;
    QString customer;
    bool detail = false;
    QHash<QString, QString> fullNames;  // of the operators' logins, where the system has them
    QString issued;                     // the day the report is made, yyyy-MM-dd
};

// The report's number: the date of the selection's last row and the start of a SHA-256 over the
// unit, the selection, every row it uses (by number and hash), the customer, the options and the
// lab's settings: the same report made again has the same number, any other report another.
QString reportNumber(const ReportFacts& facts);

// Writes the PDF to device (open for writing); the number of pages, or 0 and why when the font
// cannot be had.
int writeReport(const ReportFacts& facts, QIODevice* device, QString* why);

// A text as the page shows it: control and formatting characters (which the record escapes, but
// a record can be written by anyone) as \uHHHH, and at most limit characters, the rest counted.
QString pageText(const QString& text, qsizetype limit = 300);
