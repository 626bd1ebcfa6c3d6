#pragma once
// The operations of one unit, read from the record by the columns' header names: each write-ahead
// row paired with its operation's own row, or left as an operation the tool died in.

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// One operation of the unit as the report shows it; texts as the record holds them (escaped).
struct UnitOperation {
    enum class Outcome { Succeeded, Failed, DiedIn };
    QString time, user, host, operation;
    QString fsRead, fsWritten, loadEntered, loadSent;
    QString status;
    QString boxes;  // the boxes the operation showed, as the record holds them
    QString model, version, port, device, reference;
    QStringList rows;  // the chain's row numbers used, write-ahead row first
    QString aheadOf;   // the command a write-ahead row announced, where there was one
    QString hash;      // the hash of the last row used
    Outcome outcome = Outcome::Failed;
    bool lastZero = false;  // the last successful zero calibration
    bool lastLoad = false;  // the last successful load calibration
    bool flagged = false;   // failed after a last successful calibration
    // A typed value refused before anything that changes the unit was sent: a typing mistake,
    // not a failure of the unit.
    bool entryRefused = false;
    QString date() const { return time.left(10); }
};

struct UnitRows {
    QString unitShown;                      // the unit as the record holds it
    std::vector<UnitOperation> operations;  // in file order, which is time order
    qsizetype rowsUsed = 0;
    qsizetype rowsInRecord = 0;
};

// The rows of unit (as the technician typed it) in a record file's bytes; nothing and why (one
// line) when the header lacks a column the report needs.
std::optional<UnitRows> readUnitRows(QByteArrayView record, const QString& unit, QString* why);

// The record's escaped text read back (\\, \xHH, \uHHHH), for comparing with what was typed.
QString unescapedField(const QString& field);
