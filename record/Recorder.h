#pragma once
// The record of everything the tool does to a unit: one row per device operation, and ahead of
// every command that changes the unit a row saying it is about to go out, appended to a file
// that survives crashes. A row that cannot be written never stops the tool: standard error gets
// the reason and the row, and the caller is asked once per run to show a box, whose text the
// caller makes (setFailureBox). Rows are written on a thread of their own; the window waits for
// one at most kOutcomePatience.
//
// In the tool one place feeds it: the window's record side (session/RecordFeed.cpp), from
// what the operation did and what the link saw on the line.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "record/OperationRecord.h"
#include "record/RecordWriter.h"

// $XDG_STATE_HOME/QM7_Cal/record.csv; ~/.local/state/QM7_Cal/record.csv when that is unset or
// not absolute.
QString defaultRecordPath();

class Recorder {
public:
    static constexpr std::chrono::milliseconds kOutcomePatience{200};

    // Records to path; an empty path keeps no record.
    explicit Recorder(const QString& path);
    ~Recorder();

    void setPath(const QString& path);
    // Whether a record is kept at all (an empty path keeps none).
    bool keeps() const { return !m_path.isEmpty(); }
    // Opens the record now, so that its start-up look at the file runs (otherwise the first row
    // does it).
    void open();
    // How long the window waits for a row before it goes on (tests on a busy machine).
    void setPatience(std::chrono::milliseconds patience) { m_patience = patience; }

    // The text of the box a row that cannot be written asks for, from why it could not. Without
    // one the box says it in the record's own words.
    using FailureBox = std::function<QString(const AppendResult& failure)>;
    void setFailureBox(FailureBox box) { m_failureBox = std::move(box); }
    // Who else hears what each file's start-up look tells standard error (RecordWriter).
    void setNotice(RecordWriter::Notice notice) { m_notice = std::move(notice); }

    // The unit and reference load that the rows of operations begun from now on name.
    void setUnit(const QString& unit) { m_unit = unit; }
    void setReference(const QString& reference) { m_reference = reference; }
    QString unit() const { return m_unit; }
    QString reference() const { return m_reference; }

    // Starts the record of an operation; what the operation did and what went over the line go
    // into current().
    void begin(OperationKind kind);
    OperationRecord& current() { return m_current; }
    const OperationRecord& current() const { return m_current; }
    void addExchange(RecordedExchange exchange) {
        m_current.exchanges.push_back(std::move(exchange));
    }
    // The port a connection check set up and the device it resolved to, and the unit it
    // identified; rows show them until the next check, which forgets them when it begins.
    void forgetConnection();
    void portSet(const QString& port, const QString& device);
    void unitIdentified(const QByteArray& model, const QByteArray& version);

    // Before command (CR included), which changes the unit, goes out: a row of the operation so
    // far saying so, on the disk or the patience spent.
    void writeAhead(const QByteArray& command);
    // Appends the current operation's row, stamped now, once: the row is on the disk or the
    // patience spent when this returns.
    void settle();
    // settle(), then the text of the box to show once the operation's own outcome is complete:
    // the first failure in this run, null otherwise.
    QString write();

    // The current operation's row after write() (or settle()): whether it is on the disk, waiting
    // up to `wait` for the writer when it is still pending, and its number and hash as the file
    // holds them. Not recorded (number 0, no hash) when no record is kept (an empty path), before
    // write(), when the row failed, or when the writer did not finish within `wait`.
    WrittenRow lastWritten(std::chrono::milliseconds wait);

private:
    void stamp(OperationRecord& record) const;
    RecordWriter* writer();
    void noteFailure();

    QString m_path;
    std::unique_ptr<RecordWriter> m_writer;
    std::chrono::milliseconds m_patience = kOutcomePatience;
    OperationRecord m_current;
    bool m_settled = false;
    quint64 m_ticket = 0;           // of the current operation's row, once submitted
    QString m_port, m_device;       // of the last connection check
    QByteArray m_model, m_version;  // of the last successful connection check
    QString m_user, m_host;
    QString m_unit, m_reference;
    FailureBox m_failureBox;
    RecordWriter::Notice m_notice;
    QString m_box;       // for the end of the operation
    int m_lostRows = 0;  // by the writer of an earlier path, not yet told in a row
    QString m_lostReason;
    bool m_boxShown = false;
};
