#pragma once
// The record of everything the tool does to a unit: one row per device operation, appended to a
// file that survives crashes. A row that cannot be written never stops the tool: standard error
// gets the reason and the row, and the caller is asked once per run to show a box.

#include <QString>
#include <memory>

#include "record/OperationRecord.h"
#include "record/RecordFile.h"

// $XDG_STATE_HOME/QM7_Cal/record.csv; ~/.local/state/QM7_Cal/record.csv when that is unset or
// not absolute.
QString DefaultRecordPath();

// Where the rows go when the file at path was written in an earlier shape (without the chain's
// columns) or is no record at all: record.csv -> record.v2.csv, beside it.
QString NextShapePath(const QString& path);

class Recorder {
public:
    // Records to path; an empty path keeps no record.
    explicit Recorder(const QString& path);

    void setPath(const QString& path);

    // The unit and reference load that the rows of operations begun from now on name.
    void setUnit(const QString& unit) { m_unit = unit; }
    void setReference(const QString& reference) { m_reference = reference; }
    QString unit() const { return m_unit; }
    QString reference() const { return m_reference; }

    // Starts the record of an operation; what the operations and the link note goes into it.
    void begin(const QString& operation);
    OperationRecord& current() { return m_current; }
    void addExchange(RecordedExchange exchange) {
        m_current.exchanges.push_back(std::move(exchange));
    }
    // The port a connection check set up and the device it resolved to, and the unit it
    // identified; rows show them until the next check.
    void portSet(const QString& port, const QString& device);
    void unitIdentified(const QByteArray& model, const QByteArray& version);

    // Appends the current operation's row, stamped now. The text of the box to show once the
    // operation's own outcome is complete: the first failure in this run, null otherwise.
    QString write();

private:
    std::unique_ptr<RecordFile> m_file;
    OperationRecord m_current;
    QString m_port, m_device;       // of the last connection check
    QByteArray m_model, m_version;  // of the last successful connection check
    QString m_user, m_host;
    QString m_unit, m_reference;
    bool m_movedOn = false;  // the file named was of another shape; rows go beside it
    int m_lostRows = 0;      // since the last row written
    QString m_lostReason;
    bool m_boxShown = false;
};

// The texts of the operations as the record names them: their buttons' captions.
namespace RecordedOperation {
inline const QString kCheck = QStringLiteral("接続確認");
inline const QString kSettingsRead = QStringLiteral("設定読出し");
inline const QString kFsRewrite = QStringLiteral("設定書換え");
inline const QString kZeroCalibration = QStringLiteral("ゼロ校正");
inline const QString kLoadCalibration = QStringLiteral("荷重校正");
}  // namespace RecordedOperation
