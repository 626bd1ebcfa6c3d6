#pragma once
// An append-only file of CSV rows that a crash, a full disk or a second writer cannot corrupt.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

class RecordFile {
public:
    // Also stops a file-size limit from killing the process (SIGXFSZ is ignored), so that an
    // oversized write fails with EFBIG like any other.
    RecordFile(QString path, QByteArray header);

    QString path() const { return m_path; }

    // Makes the row to append from what the file holds before it, under the lock: its last
    // complete lines (up to kLookBack bytes; fromStart when that is the whole file, header
    // included).
    using RowMaker = std::function<QByteArray(QByteArrayView lastLines, bool fromStart)>;
    static constexpr qsizetype kLookBack = 64 * 1024;

    // Appends one row (ending in CRLF): folders and file created when missing (as the umask
    // allows, so that a group can share them), the header first when the file is empty, a row
    // a crash cut short closed first; the row goes in one write under an exclusive flock and is
    // on the disk before this returns. 0, or the errno why not (EWOULDBLOCK: another holds the
    // lock for over a second), or kOtherShape when the file does not begin with this header;
    // a failed row leaves nothing behind.
    int append(const RowMaker& makeRow) const;
    int append(const QByteArray& row) const {
        return append([&row](QByteArrayView, bool) { return row; });
    }
    static constexpr int kOtherShape = -1;

private:
    QString m_path;
    QByteArray m_header;
};

// What must go in front of the next row of a file that ends in tail (its bytes after the last
// LF, or all of them when isWholeFile): the rest of a header cut short, or whatever closes a cut
// row (a quote left open, CR, LF) so that it can swallow no later row.
QByteArray RepairOfTail(const QByteArray& tail, bool isWholeFile, const QByteArray& header);
