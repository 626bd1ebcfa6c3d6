// What closes a row a crash cut short and what is read of a file's end: the same on every
// system.
#include "platform/DurableFile.h"

#include <algorithm>

namespace {

constexpr qint64 kTailBound = qint64(1) << 20;

// How many bytes at the end begin a UTF-8 sequence that the cut left incomplete.
qsizetype incompleteUtf8(const QByteArray& bytes) {
    for (qsizetype k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - k]);
        if ((b & 0xC0) == 0x80)
            continue;  // a continuation byte: its lead is further back
        const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > k ? k : 0;
    }
    return 0;
}

// Bytes without the NULs at their end: blocks a power cut left allocated but never written.
QByteArray withoutNulTail(const QByteArray& bytes) {
    qsizetype end = bytes.size();
    while (end > 0 && bytes[end - 1] == '\0')
        --end;
    return bytes.first(end);
}

}  // namespace

TailRepair repairOfTail(const QByteArray& tail, bool isWholeFile, const QByteArray& header) {
    // A header the disk kept none or part of: its NULs hold nothing and go, the header is ended.
    if (const QByteArray kept = withoutNulTail(tail); isWholeFile && header.startsWith(kept))
        return {tail.size() - kept.size(), header.mid(kept.size())};
    TailRepair repair{incompleteUtf8(tail), {}};
    const QByteArray kept = tail.chopped(repair.drop);
    if (kept.isEmpty())
        return repair;
    const bool quoteOpen = kept.count('"') % 2 == 1;
    if (quoteOpen)
        repair.insert += '"';
    if (quoteOpen || !kept.endsWith('\r'))
        repair.insert += '\r';
    repair.insert += '\n';
    return repair;
}

int readFileEnd(const ReadAt& readAt, qint64 size, int lineEnds, QByteArray& end, qint64& start) {
    qint64 want = 4096;
    for (;;) {
        start = std::max<qint64>(0, size - want);
        end = QByteArray(qsizetype(size - start), '\0');
        if (const int error = readAt(start, end))
            return error;
        if (start == 0 || want >= kTailBound || end.count('\n') >= lineEnds)
            return 0;
        want *= 2;
    }
}

int readFileTail(const ReadAt& readAt, qint64 size, FileTail& tail) {
    QByteArray end;
    qint64 start = 0;
    if (const int error = readFileEnd(readAt, size, 3, end, start))
        return error;
    const qsizetype last = end.lastIndexOf('\n');
    tail.cut = end.mid(last + 1);
    tail.wholeFile = last < 0 && start == 0;
    if (last >= 0) {
        // What was read may begin inside a line.
        const qsizetype from = start == 0 ? 0 : end.indexOf('\n') + 1;
        if (from <= last)
            tail.lastRows = end.mid(from, last + 1 - from);
    }
    return 0;
}

std::vector<QByteArray> wholeLinesOf(const QByteArray& end, qint64 start) {
    std::vector<QByteArray> lines;
    qsizetype from = 0;
    if (start > 0) {
        const qsizetype first = end.indexOf('\n');
        if (first < 0)
            return lines;
        from = first + 1;
    }
    for (qsizetype lf = end.indexOf('\n', from); lf >= 0; lf = end.indexOf('\n', from)) {
        lines.push_back(end.mid(from, lf + 1 - from));
        from = lf + 1;
    }
    return lines;
}

int checkFileShape(const ReadAt& readAt, qint64 size, const QByteArray& header) {
    QByteArray head(qsizetype(std::min<qint64>(size, header.size())), '\0');
    if (const int error = readAt(0, head))
        return error;
    return header.startsWith(withoutNulTail(head)) ? 0 : DurableFile::kOtherShape;
}

AppendPlan planAppend(const ReadAt& readAt, qint64 size, const QByteArray& header) {
    AppendPlan plan;
    plan.lastRows = header;
    if (size == 0) {
        plan.before = header;
        return plan;
    }
    if ((plan.error = checkFileShape(readAt, size, header)))
        return plan;
    FileTail tail;
    if ((plan.error = readFileTail(readAt, size, tail)))
        return plan;
    const TailRepair repair = repairOfTail(tail.cut, tail.wholeFile, header);
    if (!tail.wholeFile) {
        plan.lastRows = tail.lastRows;
        // The row it closes is the last line before the new one: a row cut between its CR and
        // LF is whole again, and the new row follows it.
        if (!tail.cut.isEmpty())
            plan.lastRows += tail.cut.chopped(repair.drop) + repair.insert;
    }
    plan.drop = repair.drop;
    plan.before = repair.insert;
    return plan;
}
