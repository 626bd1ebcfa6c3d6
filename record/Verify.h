#pragma once
// Whether a record file is as the tool wrote it: every row checked against the chain of hashes.

#include <QString>
#include <QStringList>

struct Verdict {
    enum class Kind {
        Intact,         // every row as written (rows cut by a crash and operations the tool
                        // died in are noted, not faults)
        Tampered,       // a row changed, removed, inserted or moved after it was written
        NotVerifiable,  // empty, of the earlier shape without hashes, or no record at all
        Unreadable,     // the file cannot be read
    };
    Kind kind = Kind::Intact;
    quint64 intactRows = 0;
    QStringList notes;  // what the reader should know besides the verdict, in file order
    QString finding;    // the verdict in words
    // Written in the shape before the current one (no kind, outcome and identified columns).
    bool earlierShape = false;
};

// Checks the record file at path, written with this header (CRLF included) or the one of the
// shape before it (previousRecordHeader).
Verdict verifyRecord(const QString& path, const QByteArray& header);
