#include "record/RecordWriter.h"

#include <QFileInfo>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Language.h"
#include "platform/StandardError.h"
#include "platform/SystemError.h"
#include "platform/rtl/SysUtils.h"
#include "record/Chain.h"
#include "record/Csv.h"

struct RecordWriter::State {
    struct Job {
        quint64 ticket = 0;
        std::optional<OperationRecord> record;  // none: the start-up look at the file
    };

    RecordFile file;
    QString user, host;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue;  // the front is the job being done
    quint64 nextTicket = 1;
    quint64 doneUpTo = 0;
    bool stop = false;
    bool stopped = false;
    std::optional<AppendResult> failure;
    // The last rows done, as written (number and hash) or not.
    std::deque<std::pair<quint64, WrittenRow>> written;
    // The worker's own: rows lost since the last row written, and why.
    int lostRows = 0;
    QString lostReason;
    Notice notice;  // cleared by close()

    State(const QString& path, QString u, QString h)
        : file(path, recordHeader()), user(std::move(u)), host(std::move(h)) {}

    void run();
    WrittenRow write(OperationRecord record);
    void lookForAnUnfinishedChange();
    // Turns to the file beside one of another shape, once; false when done before.
    bool moveOn();
    bool movedOn = false;
};

namespace {

QString line(const RecordFile& file, const QString& what) {
    return Language::translate("RecordWriter", "record %1: %2").arg(showText(file.path()), what);
}

// Why a row could not be written: in English for the row that later tells of the loss, and for
// standard error as the user reads it.
Said reasonSaid(const AppendResult& result) {
    if (!result.link.isEmpty() && result.error == ELOOP)
        return Said::translate("RecordWriter",
                               "the file is a link (owner %1), which is never followed")
            .arg(showText(result.linkOwner));
    if (!result.link.isEmpty())
        return Said::translate("RecordWriter",
                               "folder %1 is a link of %2, neither this user nor root; not "
                               "followed")
            .arg(showText(result.link), showText(result.linkOwner));
    if (!result.deniedMode.isEmpty()) {
        const QString name = QFileInfo(result.deniedPath).fileName();
        return Said::translate("RecordWriter",
                               "%1: %2 is %3 owned by %4: ask %4 or the lab to run chmod g+w %5")
            .arg(systemError(result.error), showText(name), result.deniedMode,
                 showText(result.deniedOwner), showText(result.deniedPath));
    }
    return systemError(result.error);
}

}  // namespace

QString RecordWriter::reasonOf(const AppendResult& result) {
    return reasonSaid(result).english;
}

void RecordWriter::State::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || !queue.empty(); });
            if (queue.empty())
                break;
            job = queue.front();
        }
        WrittenRow done;
        if (job.record)
            done = write(*job.record);
        else
            lookForAnUnfinishedChange();
        std::lock_guard lock(mutex);
        if (job.record) {
            written.push_back({job.ticket, done});
            if (written.size() > 16)
                written.pop_front();
        }
        queue.pop_front();
        doneUpTo = job.ticket;
        changed.notify_all();
    }
    std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
}

WrittenRow RecordWriter::State::write(OperationRecord record) {
    if (lostRows > 0) {
        const QString lost = Language::fill(
            QStringLiteral("%1 row(s) before this one not recorded: %2"), lostRows, lostReason);
        record.reason = record.reason.isEmpty() ? lost : record.reason + "; " + lost;
    }
    const QByteArray header = recordHeader();
    const QByteArray body = recordRow(record).chopped(2);
    QByteArray row;
    const auto makeRow = [&](const QByteArray& lastRows) {
        // Without a link within reach the chain starts again, which verification shows.
        row = chainedRow(body,
                         lastLink(lastRows, header, recordColumns()).value_or(firstLink(header)));
        return row;
    };
    AppendResult result = file.append(makeRow);
    if (result.error == RecordFile::kOtherShape && moveOn())
        result = file.append(makeRow);
    if (result.error == RecordFile::kOtherShape)
        result.error = EINVAL;
    if (result.error == 0) {
        lostRows = 0;
        const auto link = linkOf(QByteArrayView(row).chopped(2), recordColumns());
        return {true, link ? qint64(link->row) : 0,
                link ? QString::fromLatin1(link->hash) : QString()};
    }
    if (row.isEmpty())
        row = body + "\r\n";
    ++lostRows;
    const Said reason = reasonSaid(result);
    lostReason = reason.english;
    tellStandardError(
        line(file, Language::translate("RecordWriter", "cannot write: %1; row not recorded: %2")
                       .arg(reason.shown, QString::fromUtf8(row.chopped(2)))));
    std::lock_guard lock(mutex);
    if (!failure) {
        failure = result;
        failure->file = file.path();  // after a move to the file beside, that one
    }
    return {};
}

bool RecordWriter::State::moveOn() {
    const QString beside = nextShapePath(file.path());
    if (movedOn || beside == file.path())
        return false;
    // Never rewritten, never mixed: the rows go on beside it, said once.
    movedOn = true;
    const bool previous = !RecordFile(file.path(), previousRecordHeader()).holdsOtherShape();
    tellStandardError(line(
        file, previous ? Language::translate("RecordWriter",
                                             "written before rows stated their kind and outcome "
                                             "and left as it is; the record goes on in %1")
                             .arg(showText(beside))
                       : Language::translate("RecordWriter",
                                             "written without a hash column (or no record) and "
                                             "left as it is; the record goes on in %1")
                             .arg(showText(beside))));
    file = RecordFile(beside, recordHeader());
    return true;
}

void RecordWriter::State::lookForAnUnfinishedChange() {
    // The last run may have been one of the shape before, whose rows stay in its own file.
    std::vector<QByteArray> rows;
    auto columns = columnsOf(recordHeader());
    RecordFile first = file;  // where those rows are
    if (file.holdsOtherShape()) {
        // The file itself, or the one beside it that the tool before wrote to (record.v2.csv).
        const QString next = nextShapePath(file.path());
        for (const QString& path : QStringList{file.path()} + laterShapePaths(file.path())) {
            const RecordFile earlier(path, previousRecordHeader());
            if (path != next && !earlier.holdsOtherShape() && !earlier.lastRows(rows).error) {
                first = earlier;
                columns = columnsOf(previousRecordHeader());
                break;
            }
            rows.clear();
        }
        moveOn();
    }
    std::vector<QByteArray> current;
    if (file.lastRows(current).error && rows.empty())
        return;  // a file that cannot be read now is told when a row cannot be written
    // This user's rows ahead of a change on this machine that no later row of their port ends:
    // another run of the same user (a second port, a batch run beside the window) goes on in
    // rows of its own port and ends nothing here.
    std::vector<std::pair<ChangeRow, const RecordFile*>> open;
    const auto look = [&](const std::vector<QByteArray>& lines, const RecordFile* in) {
        for (const QByteArray& bytes : lines) {
            const ChangeRow row = changeRowOf(parseCsvRow(bytes), columns);
            std::erase_if(open, [&](const auto& ahead) {
                return ahead.first.key() == row.key() &&
                       endOfChange(ahead.first, row) != ChangeEnd::Open;
            });
            if (row.ahead && row.user == showText(user) && row.host == showText(host))
                open.push_back({row, in});
        }
    };
    look(rows, &first);
    columns = columnsOf(recordHeader());
    look(current, &file);
    for (const auto& [ahead, in] : open) {
        // A port still held may belong to a run that is inside that change now.
        if (deviceInUse(ahead.device))
            continue;
        const QString said =
            line(*in, Language::translate("RecordWriter",
                                          "the last run ended inside a change of the unit: the "
                                          "row of %1 says %2 was about to be sent; no row tells "
                                          "how it ended")
                          .arg(ahead.time, ahead.commands.value(ahead.commands.size() - 1)));
        tellStandardError(said);
        std::lock_guard lock(mutex);
        if (notice)
            notice(said);
    }
}

RecordWriter::RecordWriter(const QString& path, const QString& user, const QString& host,
                           int lostRows, const QString& lostReason, Notice notice)
    : m_path(path), m_state(std::make_shared<State>(path, user, host)) {
    m_state->lostRows = lostRows;
    m_state->lostReason = lostReason;
    m_state->notice = std::move(notice);
    m_state->queue.push_back({m_state->nextTicket++, std::nullopt});
    std::thread([state = m_state] { state->run(); }).detach();
}

RecordWriter::~RecordWriter() {
    if (!m_closed)
        close();
}

std::pair<int, QString> RecordWriter::close() {
    m_closed = true;
    std::unique_lock lock(m_state->mutex);
    // Whoever shows a notice may be gone once this returns, a stuck thread left behind.
    m_state->notice = nullptr;
    m_state->stop = true;
    m_state->changed.notify_all();
    if (m_state->changed.wait_for(lock, kExitPatience, [&] { return m_state->stopped; }))
        return {m_state->lostRows, m_state->lostReason};
    // The thread keeps its share of the state; it ends with the process.
    std::vector<OperationRecord> unwritten;
    for (const State::Job& job : m_state->queue) {
        if (job.record)
            unwritten.push_back(*job.record);
    }
    lock.unlock();
    if (unwritten.empty())
        return {};
    tellStandardError(
        line(m_state->file, Language::translate("RecordWriter",
                                                "%1 row(s) not written: the file did not answer "
                                                "within %2 s")
                                .arg(unwritten.size())
                                .arg(kExitPatience.count() / 1000)));
    for (const OperationRecord& record : unwritten)
        tellStandardError(
            line(m_state->file, Language::translate("RecordWriter", "row not recorded: %1")

                                    .arg(QString::fromUtf8(recordRow(record).chopped(2)))));
    return {int(unwritten.size()), QStringLiteral("the file did not answer")};
}

quint64 RecordWriter::submit(const OperationRecord& record) {
    std::lock_guard lock(m_state->mutex);
    const quint64 ticket = m_state->nextTicket++;
    m_state->queue.push_back({ticket, record});
    m_state->changed.notify_all();
    return ticket;
}

bool RecordWriter::await(quint64 ticket, std::chrono::milliseconds patience) {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, patience, [&] { return m_state->doneUpTo >= ticket; });
}

WrittenRow RecordWriter::written(quint64 ticket) const {
    std::lock_guard lock(m_state->mutex);
    for (const auto& [done, row] : m_state->written) {
        if (done == ticket)
            return row;
    }
    return {};
}

std::optional<AppendResult> RecordWriter::takeFailure() {
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->failure, std::nullopt);
}
