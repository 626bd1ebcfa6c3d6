/*
 * Gathers what is known of the operation in progress and hands its row to a RecordWriter. begin()
 * starts a fresh record, writeAhead() queues a copy of it before a change, and settle() or write()
 * queues the final row. User and host are fixed at construction, while port, device, model and
 * version carry over between operations until replaced or forgotten.
 */
#include "record/Recorder.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include "platform/StandardFolders.h"
#include "platform/UserIdentity.h"

QString defaultRecordPath() {
    return userStateFolder() + QStringLiteral("/QM7_Cal/record.csv");
}

Recorder::Recorder(const QString& path) : m_user(userName()), m_host(QSysInfo::machineHostName()) {
    setPath(path);
}

Recorder::~Recorder() = default;

void Recorder::setPath(const QString& path) {
    // close() can hold the caller for up to kExitPatience while the old file's queue drains.
    if (m_writer) {
        // The rows lost there are told in the first row written to the new file.
        const auto [lost, why] = m_writer->close();
        if (lost > 0)
            std::tie(m_lostRows, m_lostReason) = std::pair(m_lostRows + lost, why);
        m_writer.reset();
    }
    // Tickets count per writer, so one from the old writer would mean nothing to the next.
    m_ticket = 0;
    // Absolute, so that every box and line about it names the file whatever the directory.
    m_path = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

void Recorder::open() {
    writer();
}

RecordWriter* Recorder::writer() {
    // Made on first use; an empty path gives null and nothing is recorded. The lost count is
    // zeroed as it is handed over, so one writer alone tells of it.
    if (!m_writer && !m_path.isEmpty())
        m_writer = std::make_unique<RecordWriter>(
            m_path, m_user, m_host, std::exchange(m_lostRows, 0), m_lostReason, m_notice);
    return m_writer.get();
}

void Recorder::begin(OperationKind kind) {
    m_current = {};
    m_current.kind = kind;
    m_current.operation = kindCaption(kind);
    // The unit of an operation is the one in force when it began, whatever arrives meanwhile.
    m_current.unit = m_unit;
    m_current.reference = m_reference;
    m_settled = false;
    m_ticket = 0;
}

void Recorder::forgetConnection() {
    m_port.clear();
    m_device.clear();
    m_model.clear();
    m_version.clear();
}

void Recorder::portSet(const QString& port, const QString& device) {
    m_port = port;
    m_device = device;
}

void Recorder::unitIdentified(const QByteArray& model, const QByteArray& version) {
    m_model = model;
    m_version = version;
}

// Called as a row is queued, so port and model are those in force then, unlike the unit and
// reference taken in begin().
void Recorder::stamp(OperationRecord& record) const {
    record.time = QDateTime::currentDateTime();
    record.user = m_user;
    record.host = m_host;
    record.port = m_port;
    record.device = m_device;
    record.model = m_model;
    record.version = m_version;
}

// Works on a copy, so the announced command never enters the operation's own exchanges, and leaves
// m_ticket alone, so lastWritten() does not answer for this row.
void Recorder::writeAhead(const QByteArray& command) {
    OperationRecord ahead = m_current;
    stamp(ahead);
    ahead.exchanges.push_back({command, RecordedExchange::Outcome::AboutToBeSent});
    if (RecordWriter* w = writer()) {
        w->await(w->submit(ahead), m_patience);
        noteFailure();
    }
}

void Recorder::settle() {
    if (m_settled)
        return;
    // Set before queuing, so that settle() followed by write() gives one row; begin() clears it.
    m_settled = true;
    stamp(m_current);
    if (RecordWriter* w = writer()) {
        m_ticket = w->submit(m_current);
        w->await(m_ticket, m_patience);
        noteFailure();
    }
}

WrittenRow Recorder::lastWritten(std::chrono::milliseconds wait) {
    // Ticket 0 means no final row queued yet, since the writer numbers from 1.
    if (!m_writer || m_ticket == 0 || !m_writer->await(m_ticket, wait))
        return {};
    return m_writer->written(m_ticket);
}

QString Recorder::write() {
    settle();
    // The text is handed out once; a second call returns an empty string.
    return std::exchange(m_box, QString());
}

void Recorder::noteFailure() {
    // Taken even when no box will follow, so an old failure does not linger in the writer.
    const std::optional<AppendResult> failure = m_writer->takeFailure();
    if (!failure || m_boxShown)
        return;
    m_boxShown = true;
    m_box = m_failureBox ? m_failureBox(*failure)
                         : QStringLiteral("record %1: cannot write: %2")
                               .arg(failure->file, RecordWriter::reasonOf(*failure));
}
