#pragma once
// One technician's session with one unit: the serial link, the unit's state, the five device
// operations with typed inputs and outcomes, and the record of each. It decides everything the
// unit receives and the record says; a SessionView only shows it. Qt Core only, so that the
// window, a run from a script and the tests drive the same code.
//
// The session's methods live in four places: the operations' common frame here
// (UnitSession.cpp), the serial link in CommLink.cpp, the record side in RecordFeed.cpp (the only
// code that writes to the record), and one source per device operation.
//
// The record is fed from one place: an operation says what it did in Deeds and how it ends in
// Ending; the link hands each exchange, its port set-up and every change about to go out to the
// record side (noteExchange, notePort, aboutToSend); finish writes the row.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/cpdrv/CPDrv.h"
#include "record/Recorder.h"
#include "session/SessionView.h"
#include "session/UnitCommands.h"

// What a value box shows while it holds no value from the unit.
inline const QString kDash = QStringLiteral("---");

// How a device operation ended.
enum class Outcome {
    Done,           // every step succeeded
    UnitFailed,     // no reply, a refusal, not a QM7, the line lost, no serial component
    PortNotOpened,  // the port could not be opened
    EntryRefused,   // a typed value refused before anything was sent
    Interrupted,    // ended by interrupt() (the quit button, a signal) before it could succeed
};

// How a device operation ends. The steps run in this order: status text, closing of the link,
// message box, control set; only the FS rewrite's success shows its set before its status.
struct Ending {
    QString status = {};  // null: the status line keeps its text
    ControlSet set = ControlSet::Unchanged;
    bool closeLink = false;
    QString box = {};  // null: no message box
    bool setFirst = false;
    Outcome outcome = Outcome::UnitFailed;
};

// What the running device operation did, as its row states it; begun afresh by beginRecord.
// What it sent is not here: the link saw what really went out, and the row takes it from there.
struct Deeds {
    QString fsRead;             // the FS display value read in this operation
    QString fsEntered;          // what the FS rewrite found typed
    QString loadEntered;        // what the load calibration found typed
    QByteArray model, version;  // the unit a connection check identified, as the unit sent them
    QString status = {};        // the last status text the operation wrote on its way
};

class UnitSession : public QObject {
    Q_OBJECT
public:
    explicit UnitSession(SessionView& view);
    ~UnitSession() override;  // closes the link

    // The device operations, each run to its end (waits keep the view's events handled).
    Outcome connectionCheck(int port);  // port 1 to 21: opens it, identifies the unit, reads
    // The same on the device at devicePath (a run's --port /dev/ttyUSB0), claimed as a port is.
    Outcome connectionCheck(const QString& devicePath);
    Outcome settingsRead();
    Outcome fsRewrite(const QString& typed);
    Outcome zeroCalibration();
    Outcome loadCalibration(const QString& typed);
    // Closes the line if open: a running wait ends at its next turn as failed, nothing more
    // goes out. What the quit button and a signal do first.
    void interrupt();

    // The unit's state, as last read.
    int FS_Value = 0;     // the FS display value last read from the unit, 0 while none
    QString ComBaudName;  // "38.4k baud" once the rate is set
    QString ComPortName;  // "COM" and the port number once the port is set (a device's path)
    QString frequency() const { return m_frequency; }  // as the unit sent it; empty while none

    // The link.
    TCommPortDriver* CommDriver = nullptr;  // the serial component while a link exists
    void SetCommPortNum(int port);          // the port to open, and ComPortName
    void SetCommPortBaudRate();             // 38400 bit/s, and ComBaudName
    // Instead of a port number: a device to open by its path, which is also ComPortName.
    void setCommPortDevice(const QString& path);
    void CommPort_Close();  // disconnects and destroys the component, if there is one
    // Both append CR and a NUL to the caller's command in place, so that afterwards it holds
    // the command as sent.
    // Sends the command and reads n characters and a terminator; on true, reply holds the n
    // characters. On false, reply is left as it was.
    bool SendCommand_Reply(QByteArray& command, QByteArray& reply, int n,
                           std::chrono::milliseconds timeout);
    // Sends the command and compares the reply with expected. On false, expected holds what
    // the unit sent instead (up to a NUL), or is empty when no complete reply came.
    bool SendCommand_Check(QByteArray& command, QByteArray& expected,
                           std::chrono::milliseconds timeout);
    bool Read_SPS();  // "F?": the measuring frequency
    bool Read_FS();   // "D?": FS_Value

    // Where each operation appends its row (default defaultRecordPath()); empty keeps none.
    void setRecordPath(const QString& path);
    // How long an outcome waits for its row to reach the disk (tests on a loaded machine).
    void setRecordPatience(std::chrono::milliseconds patience);
    // Opens the record now, so that its look at how the last run ended is done.
    void openRecord();
    // What that look tells standard error (a change the last run died in), also handed to
    // notice on the session's thread.
    void setRecordNotice(std::function<void(const QString& line)> notice);
    // The unit and the reference load that the rows of operations begun from now on name.
    void useUnit(const QString& unit);
    void useReference(const QString& reference);
    QString unit() const { return m_record.unit(); }
    QString reference() const { return m_record.reference(); }

    // What the record holds of the operation last begun: its entries, exchanges and outcome.
    const OperationRecord& lastOperation() const { return m_record.current(); }
    // Whether the last operation's row is on the disk (waiting for it up to wait), with its
    // number and hash; not recorded when no record is kept.
    WrittenRow lastWritten(std::chrono::milliseconds wait) { return m_record.lastWritten(wait); }
    // Whether a record is kept at all.
    bool keepsRecord() const { return m_record.keeps(); }
    // Why the last operation failed, in English for programs; the view had it as the user reads
    // it. Empty when nothing failed.
    QString lastFailureReason() const { return m_failureReason; }

private:
    // One exchange of the unit's command set: a query with a fixed-length reply, or an order
    // (with its argument) that must be answered "OK"; answer then holds what came instead.
    bool query(const Qm7::UnitCommand& unitCommand, QByteArray& reply);
    bool order(const Qm7::UnitCommand& unitCommand, const QByteArray& argument, QByteArray& answer);
    // What both primitives share: the command out, exactly received.size() bytes back, and
    // the exchange noted in the record.
    bool exchange(QByteArray& command, QByteArray& received, std::chrono::milliseconds timeout);
    // Why the serial component could not open the port or lost the line, for the record.
    QString linkFailureReason() const;

    // The connection check on port n, or on the device at devicePath when that is not empty.
    Outcome checkConnection(int port, const QString& devicePath);
    // The tail the connection check and the settings read share: "F?", then "D?". On a
    // failure it ends the operation and answers how; nothing while both succeeded.
    std::optional<Outcome> readSettings();

    // The one way a device operation ends (see Ending); it writes the operation's row from
    // m_deeds and what the link noted, and answers the outcome (Interrupted where interrupt()
    // made it fail).
    Outcome finish(const Ending& ending);
    // A status text the operation writes on its way.
    void showStatus(const QString& text);

    // The record side (RecordFeed.cpp). An operation begins its row first of all.
    void beginRecord(OperationKind kind);
    // The link's channel: each exchange as it ended, the port it set up and the device that
    // resolved to, and a command that changes the unit (CR included) just before it goes out,
    // which writes the row so far with the command about to be sent.
    void noteExchange(RecordedExchange exchange);
    void notePort(const QString& port, const QString& device);
    void aboutToSend(const QByteArray& command);
    // The row so far, from m_deeds and the exchanges.
    void fillRow();
    // Why the operation now ending failed, in one line: the link's reason (as on stderr), else
    // what became of its last exchange that got no reply; empty when nothing failed there.
    Said failureReason();
    // Appends the operation's row with the status it ends in (null: the last it wrote), the
    // box it is about to show and its outcome; the box a row that could not be written asks
    // for, or null. Only finish calls it, and Read_FS for the unconvertible reply, whose box
    // shows before its caller ends.
    QString recordEnding(const QString& status, const QString& box, Outcome outcome);
    // The outcome an operation ending as planned has: Interrupted where interrupt() made it fail.
    Outcome endedAs(Outcome planned) const {
        return planned != Outcome::Done && m_interrupted ? Outcome::Interrupted : planned;
    }

    SessionView& m_view;
    QString m_frequency;
    bool m_interrupted = false;              // interrupt() was called in the running operation
    Recorder m_record{defaultRecordPath()};  // written in RecordFeed.cpp only
    Deeds m_deeds;
    QString m_recordBox;  // the box about a row written before the end, for finish to show
    QString m_failureReason;
};
