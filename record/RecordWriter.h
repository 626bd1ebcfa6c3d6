#pragma once
// Record I/O on a thread of its own, so that no file system, however slow or stalled, and no
// other writer holds up the window: rows are queued, written in order as soon as the file
// answers, and each one's outcome can be awaited for a bounded time.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "record/OperationRecord.h"
#include "record/RecordFile.h"

// A row as it went into the file.
struct WrittenRow {
    bool recorded = false;  // on the disk
    qint64 number = 0;      // its row column
    QString hash;           // its hash column
};

class RecordWriter {
public:
    // Each line of that first look, also handed to whoever shows it (on the writer's thread,
    // never once close() began).
    using Notice = std::function<void(const QString& line)>;

    // Starts the thread; its first job looks at the end of the file for a change of the unit
    // that a run of user@host announced and that no later row of its port ended, on a port no
    // running program holds now (told on standard error and to notice).
    // Rows lost before (lostRows, why) are told in the first row written.
    RecordWriter(const QString& path, const QString& user, const QString& host, int lostRows = 0,
                 const QString& lostReason = {}, Notice notice = {});
    // Waits at most kExitPatience for rows still queued and tells standard error how many were
    // not written; a thread stuck in the file system is left behind.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    static constexpr std::chrono::milliseconds kExitPatience{2000};

    QString path() const { return m_path; }

    // Queues the row of record; its number.
    quint64 submit(const OperationRecord& record);
    // Whether row `ticket` is done (written or failed) within patience.
    bool await(quint64 ticket, std::chrono::milliseconds patience);
    // Row `ticket` as written, once done; not recorded while pending or when it failed (among the
    // last 16 rows done).
    WrittenRow written(quint64 ticket) const;
    // The first failure since the last call, if any. A row that fails is also told on standard
    // error with the row itself, and the next row written says how many before it were lost.
    std::optional<AppendResult> takeFailure();

    // Waits as the destructor does; rows lost and not yet told in a row, and why.
    std::pair<int, QString> close();

    // The reason for a failure in the record's words (standard error, the reason column).
    static QString reasonOf(const AppendResult& result);

private:
    struct State;
    QString m_path;
    std::shared_ptr<State> m_state;
    bool m_closed = false;
};

// Standard error gets a line whole, with the record's escaping for anything from outside.
void tellStandardError(const QString& line);
