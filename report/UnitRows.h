#pragma once
// The operations of one unit, read from the record by the columns' header names: each write-ahead
// row paired with its operation's own row, or left as an operation the tool died in.

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "record/Operations.h"

// One operation of the unit as the report shows it; texts as the record holds them (escaped).
// Its kind, outcome and whether it identified the unit are the row's own columns; for rows of an
// older shape, without them, they are read from its caption and status text.
struct UnitOperation {
    QString time, user, host, operation;
    QString fsRead, fsWritten, loadEntered, loadSent;
    QString status;
    QString boxes;  // the boxes the operation showed, as the record holds them
    QString model, version, port, device, reference;
    QStringList rows;  // the chain's row numbers used, write-ahead row first
    QString aheadOf;   // the command a write-ahead row announced, where there was one
    QString hash;      // the hash of the last row used
    std::optional<OperationKind> kind;  // none: a row the report cannot classify
    OperationOutcome outcome = OperationOutcome::UnitFailed;
    bool identified = false;  // its own connection check identified the unit
    bool changeSent = false;  // a command that changes the unit went out, or was about to
    // Marks within the selection the report covers (markSelection):
    bool lastZero = false;    // the last successful zero calibration
    bool lastLoad = false;    // the last successful load calibration
    bool flagged = false;     // failed after a last successful calibration, not made good since
    bool superseded = false;  // failed, and a later operation of its kind succeeded
    QString date() const { return time.left(10); }
    bool classified() const { return kind.has_value(); }
    bool done() const { return kind && outcome == OperationOutcome::Done; }
    bool is(OperationKind k) const { return kind == k; }
    // Failed in a way that may leave the unit in doubt: not a typing mistake refused before
    // anything was sent.
    bool failed() const {
        return kind && outcome != OperationOutcome::Done &&
               outcome != OperationOutcome::EntryRefused;
    }
};

struct UnitRows {
    QString unitShown;                      // the unit as the record holds it
    std::vector<UnitOperation> operations;  // in file order, which is time order
    qsizetype rowsUsed = 0;
    qsizetype rowsInRecord = 0;
};

// The rows of unit (as the technician typed it) in a record file's bytes; nothing and why (one
// line) when the header lacks a column the report needs. Marks are left to markSelection.
std::optional<UnitRows> readUnitRows(QByteArrayView record, const QString& unit, QString* why);

// The record's escaped text read back (\\, \xHH, \uHHHH), for comparing with what was typed.
QString unescapedField(const QString& field);
