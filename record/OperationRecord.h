#pragma once
// What the record keeps of one device operation, and its row in the record file.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <vector>

#include "record/Operations.h"

// One command as it went to the unit and what came back.
struct RecordedExchange {
    enum class Outcome {
        Replied,        // reply holds every byte taken, terminator included
        NotSent,        // the line took not all of the command
        NoReply,        // no complete reply within the time-out; reply holds what came
        LineClosed,     // the line was closed or lost during the wait
        AboutToBeSent,  // a change of the unit announced before it goes out
    };
    QByteArray command;  // as sent, CR included
    Outcome outcome = Outcome::NoReply;
    QByteArray reply = {};
    std::chrono::milliseconds timeout{0};
    int expected = 0;  // bytes of a complete reply, terminator included
};

struct OperationRecord {
    QDateTime time;      // when it ended
    QString user, host;  // who ran it, where
    QString port, device;
    QByteArray model, version;  // from the last successful connection check, as the unit sent them
    QString unit;               // the unit's serial or asset number, as the technician gave it
    QString reference;          // the reference load and its certificate, as given
    QString operation;          // the caption of its button (kindCaption)
    OperationKind kind = OperationKind::Check;
    // How it ended; a row ahead of a change (its last exchange about to be sent) says "ahead".
    OperationOutcome outcome = OperationOutcome::UnitFailed;
    bool identified = false;  // this operation's own connection check identified the unit
    QString fsRead;           // FS display value read in this operation
    QString fsEntered;        // what the FS rewrite found typed in the box
    QString fsWritten;        // the six digits sent with "CFG"
    QString loadEntered;      // what the load calibration found typed in the box
    QString loadSent;         // the six characters sent with "CL"
    std::vector<RecordedExchange> exchanges;
    QString status;     // the last status text the operation itself wrote
    QStringList boxes;  // message boxes shown by the operation, in order
    QString reason;     // why the line or the record failed, where known
};

// The header row of the record file, CRLF included; its last two columns are the chain's (row
// number and hash, see record/Chain.h).
QByteArray recordHeader();
// The header of the shape before it, whose rows had no kind, outcome or identified columns;
// such files stay readable and verifiable.
QByteArray previousRecordHeader();

// The operation's row without the chain's two fields (record/Chain.h adds them), CRLF
// included. Every field that holds bytes or texts from outside is written with showBytes or
// showText, so the row is one line whatever came in.
QByteArray recordRow(const OperationRecord& record);

// What the reply column says for an exchange.
QString replyField(const RecordedExchange& exchange);

// What the reply column of the command about to be sent says in a write-ahead row: the one
// field that tells such a row from an operation's own.
inline const QString kAboutToBeSent = QStringLiteral("about to be sent");

// The time column's form: local time with milliseconds and UTC offset.
QString recordTime(const QDateTime& time);

// How many columns a row has.
qsizetype recordColumns();

// Of a row in the record, the column with this header name; null when there is none.
QString recordColumn(const QStringList& fields, const QString& name);

// A header's columns by name (-1 where it has no such column): a file of any shape read by its
// own header.
std::function<qsizetype(const QString&)> columnsOf(const QByteArray& header);

// A row as the pairing of a row ahead of a change with its operation's own row sees it. A port
// is held by one process at a time, so the rows of one run on a port are those of one host, port
// and device between its connection check and the next process's exchanges on that port.
struct ChangeRow {
    QString user, host, port, device, time, operation;
    QStringList commands;  // as the row shows them
    bool ahead = false;    // a row ahead of a change: its last command about to be sent
    bool sent = false;     // a command of it went over the line (the port was held)
    QString key() const { return host + u'\0' + port + u'\0' + device; }
};
ChangeRow changeRowOf(const QStringList& fields);
// The same for a file whose own header places the columns (an earlier file's shape too):
// column(name) answers a field's place, -1 where the header has no such column.
ChangeRow changeRowOf(const QStringList& fields,
                      const std::function<qsizetype(const QString&)>& column);

// What a later row of the same host, port and device tells of a row ahead of a change: its
// operation's own row (ended), another process's exchanges on the port (died: the process that
// held the port is gone), or nothing yet (a row of a run that did not get the port).
enum class ChangeEnd { Open, Ended, Died };
ChangeEnd endOfChange(const ChangeRow& ahead, const ChangeRow& later);
