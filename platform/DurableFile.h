#pragma once
// An append-only file of rows under a header that a crash, a full disk, a second writer, a
// reader's lock or a link planted by another user cannot corrupt or redirect.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <vector>

// Makes the row to append from the last complete lines in the file (whole lines, CRLF included,
// the last of them the last line ended before the new row: the header when there is no row yet;
// empty when they lie beyond the tail that is read; a row a crash cut short is among them as
// this append closes it). Called under the writers' lock, so a row may be derived from those
// before it.
using RowMaker = std::function<QByteArray(const QByteArray& lastCompleteRows)>;

struct AppendResult {
    AppendResult(int e = 0, QString l = {}, QString owner = {})
        : error(e), link(std::move(l)), linkOwner(std::move(owner)) {}
    int error = 0;      // errno; 0 once the row is on the disk
    QString link;       // a link on the path that was not followed, when that is why
    QString linkOwner;  // the link's owner
    QString file;       // the record file the row was meant for (set by the writer)
    // A file that refused this user's write (EACCES, EPERM): its path, its mode as ls shows it
    // (-rw-r--r--) and its owner's name; empty for any other failure (a folder that refused
    // keeps the system's words alone).
    QString deniedPath, deniedMode, deniedOwner;
};

class DurableFile {
public:
    // Also stops a file-size limit from killing the process (SIGXFSZ is ignored), so that an
    // oversized write fails with EFBIG like any other.
    DurableFile(QString path, QByteArray header);

    QString path() const { return m_path; }

    // Appends one row (ending in CRLF): folders and file created when missing (as the umask
    // allows, so that a group can share them; in a setgid folder group-writable whatever the
    // umask), the header first
    // when the file is empty, a row a crash cut short closed first. The file is never reached
    // through a link in its last component, nor through a folder link owned by neither this
    // user nor root. Writers serialise on an flock of a companion file (the name with ".lock")
    // that only those who may write the record can open, so no reader's lock can hold a row
    // up (where the companion cannot be created, on the record itself); the row goes in one write
    // and is on the disk before this returns. A failed row leaves nothing behind. Blocks while
    // another writer holds the lock. A file that does not begin with the header (one of an
    // earlier shape) is never written: the error is then kOtherShape. Nothing opened here can
    // block: a FIFO or a device at the file's or the companion's name fails at once (EINVAL or
    // ENXIO).
    AppendResult append(const RowMaker& makeRow) const;
    static constexpr int kOtherShape = -1;
    AppendResult append(const QByteArray& row) const;

    // Whether the file exists and does not begin with the header (nothing is created or locked).
    bool holdsOtherShape() const;

    // The complete rows at the end of the file, oldest first, read within a bounded tail (the
    // header too when it lies within). Nothing is created or locked.
    AppendResult lastRows(std::vector<QByteArray>& rows) const;

private:
    QString m_path;
    QByteArray m_header;
};

// What to do before the next row of a file that ends in tail (its bytes after the last LF, or
// all of them when isWholeFile): drop the last `drop` bytes (an incomplete UTF-8 sequence at a
// cut), then write `insert` (the rest of a header cut short, or whatever closes a cut row: a
// quote left open, CR, LF) so that it can swallow no later row.
struct TailRepair {
    qsizetype drop = 0;
    QByteArray insert;
};
TailRepair repairOfTail(const QByteArray& tail, bool isWholeFile, const QByteArray& header);

// What the system layers share in reading a file's end; each reads its bytes its own way:
// readAt fills bytes from offset and answers an errno (0 when all were read).
using ReadAt = std::function<int(qint64 offset, QByteArray& bytes)>;

// The last bytes of a file of size bytes, from start, grown until they hold lineEnds LFs, begin
// the file or reach a bound (1 MiB).
int readFileEnd(const ReadAt& readAt, qint64 size, int lineEnds, QByteArray& end, qint64& start);

// The end of a file read for an append: the bytes after the last LF, and the whole lines before
// them that were read (the last ending in that LF).
struct FileTail {
    QByteArray cut;
    QByteArray lastRows;
    bool wholeFile = false;  // the file holds no LF
};
// Reads the end for an append: two whole lines at least, since the last row may be one a crash
// cut and the next run closed.
int readFileTail(const ReadAt& readAt, qint64 size, FileTail& tail);

// Whether a file of size bytes begins with header, or with a part of it a crash cut short: 0,
// DurableFile::kOtherShape, or the errno of a read.
int checkFileShape(const ReadAt& readAt, qint64 size, const QByteArray& header);

// An append to a file of size bytes under header, read under the writers' lock: cut drop bytes
// off the end, write before (the header of an empty file, or what closes a row a crash cut)
// and then the row made from lastRows. error is an errno or DurableFile::kOtherShape.
struct AppendPlan {
    int error = 0;
    qint64 drop = 0;
    QByteArray before;
    QByteArray lastRows;
};
AppendPlan planAppend(const ReadAt& readAt, qint64 size, const QByteArray& header);

// The whole lines of a file's last bytes end, read from start: a first line that start cuts is
// left out.
std::vector<QByteArray> wholeLinesOf(const QByteArray& end, qint64 start);

// A file read once from its beginning to its end, whatever sits at its name: a regular file, a
// pipe (/dev/stdin), a FIFO whose writer may never come, a device. No call waits longer than
// the patience for the next bytes.
class StreamedFile {
public:
    StreamedFile(const QString& path, std::chrono::milliseconds patience);
    ~StreamedFile();
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // errno of the open or the last read; ETIMEDOUT when nothing came within the patience.
    int error() const { return m_error; }
    // Up to size bytes into buffer: how many, 0 at the end, -1 on a failure (error()).
    qint64 read(char* buffer, qint64 size);

private:
    int m_fd = -1;
    int m_error = 0;
    bool m_waits = false;  // a pipe, a FIFO or a device: each read waits for bytes
    std::chrono::milliseconds m_patience;
};

// Whether errno error says the disk, or the user's share of it, is full.
bool diskFull(int error);

// Whether a live program other than this one holds the serial device now by the lock file
// convention the tool keeps while connected (LCK..ttyUSB0, LCK..pts_3 in /var/lock, /run/lock or
// the temporary folder). A row ahead of a change on a port still held may belong to a run that
// is still inside it; this process's own claim, made while the record was being looked at, says
// nothing of an earlier run. Who merely has the device open is not asked: a simulator's or a
// modem manager's descriptor says nothing of a run.
bool deviceInUse(const QString& device);
