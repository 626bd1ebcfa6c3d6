#include "record/Verify.h"

#include <QFile>
#include <QMap>
#include <algorithm>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "record/Chain.h"
#include "record/Csv.h"
#include "record/OperationRecord.h"

namespace {

struct Line {
    QByteArrayView text;  // without its line end
    bool ended = true;    // an LF follows it
};

std::vector<Line> linesOf(QByteArrayView bytes) {
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        QByteArrayView text = bytes.sliced(start, end - start);
        if (lf >= 0 && text.endsWith('\r'))
            text.chop(1);
        lines.push_back({text, lf >= 0});
        start = end + 1;
    }
    return lines;
}

qsizetype columnsOf(QByteArrayView headerLine) {
    return headerLine.count(',') + 1;
}

QString lineName(std::size_t index) {
    return QStringLiteral("line %1").arg(index + 1);
}

// What a row tells of a change of the unit: the commands it names and whether the last one was
// only about to be sent.
struct Announcement {
    QString who;  // user and host
    QString operation;
    QStringList commands;
    bool ahead = false;
};

Announcement announcementOf(QByteArrayView line) {
    const QStringList fields = parseCsvRow(line.toByteArray());
    Announcement a{recordColumn(fields, QStringLiteral("user")) + u'@' +
                       recordColumn(fields, QStringLiteral("host")),
                   recordColumn(fields, QStringLiteral("operation")),
                   {}};
    for (int i = 1; i <= 5; ++i) {
        const QString command = recordColumn(fields, QStringLiteral("command_%1").arg(i));
        if (command.isEmpty())
            break;
        a.commands << command;
        a.ahead = recordColumn(fields, QStringLiteral("reply_%1").arg(i)) == kAboutToBeSent;
    }
    return a;
}

QString diedIn(std::size_t line, const Announcement& ahead) {
    return QStringLiteral(
               "%1: an operation the tool died in (%2; %3 about to be sent, no row "
               "tells how it ended; not an edit)")
        .arg(lineName(line), ahead.operation, ahead.commands.last());
}

class Checker {
public:
    Checker(const std::vector<Line>& lines, QByteArrayView header)
        : m_lines(lines), m_columns(columnsOf(header.chopped(2))), m_link(firstLink(header)) {}

    Verdict run();

private:
    std::optional<ChainLink> link(std::size_t i) const {
        return i < m_lines.size() ? linkOf(m_lines[i].text, m_columns) : std::nullopt;
    }
    // Whether line i is a complete row that follows previous directly.
    bool follows(std::size_t i, const ChainLink& previous) const;
    bool cutRowsFrom(std::size_t i, std::size_t* next) const;
    Verdict tampered(QString finding) const;

    // Notes a write-ahead row whose operation's own row never came; follows the rows of line i.
    void watchChanges(std::size_t i);
    void note(std::size_t i, const QString& text) { m_notes.push_back({i, text}); }
    QStringList sortedNotes() const;

    const std::vector<Line>& m_lines;
    qsizetype m_columns;
    ChainLink m_link;
    Verdict m_verdict;
    // Write-ahead rows still waiting for their operation's row, by user and host.
    QMap<QString, std::pair<std::size_t, Announcement>> m_pending;
    std::vector<std::pair<std::size_t, QString>> m_notes;
};

void Checker::watchChanges(std::size_t i) {
    const QByteArrayView text = m_lines[i].text;
    if (m_pending.isEmpty() && !text.contains(kAboutToBeSent.toLatin1()))
        return;
    const Announcement a = announcementOf(text);
    if (const auto it = m_pending.find(a.who); it != m_pending.end()) {
        const auto& [line, ahead] = *it;
        // The operation's own row repeats the commands of its write-ahead row.
        const bool ended = !a.ahead && a.operation == ahead.operation &&
                           a.commands.mid(0, ahead.commands.size()) == ahead.commands;
        if (!ended)
            note(line, diedIn(line, ahead));
        m_pending.erase(it);
    }
    if (a.ahead)
        m_pending.insert(a.who, {i, a});
}

bool Checker::follows(std::size_t i, const ChainLink& previous) const {
    const auto l = link(i);
    if (!l || l->row != previous.row + 1)
        return false;
    const QByteArrayView text = m_lines[i].text;
    return rowHash(previous.hash, text.first(text.size() - l->hash.size())) == l->hash;
}

// Lines from i on that are not complete rows are rows a crash cut short when the next complete
// row (next) follows the last good one, or when they run to the file's unfinished end.
bool Checker::cutRowsFrom(std::size_t i, std::size_t* next) const {
    std::size_t j = i;
    while (j < m_lines.size() && !link(j))
        ++j;
    *next = j;
    if (j == m_lines.size())
        return !m_lines.back().ended;
    return follows(j, m_link);
}

QStringList Checker::sortedNotes() const {
    std::vector<std::pair<std::size_t, QString>> notes = m_notes;
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList texts;
    for (const auto& n : notes)
        texts << n.second;
    return texts;
}

Verdict Checker::tampered(QString finding) const {
    Verdict v = m_verdict;
    v.notes = sortedNotes();
    v.kind = Verdict::Kind::Tampered;
    v.finding = std::move(finding);
    return v;
}

Verdict Checker::run() {
    for (std::size_t i = 1; i < m_lines.size();) {
        if (follows(i, m_link)) {
            m_link = *link(i);
            ++m_verdict.intactRows;
            watchChanges(i);
            ++i;
            continue;
        }
        const auto here = link(i);
        if (!here) {
            std::size_t next = i;
            if (!cutRowsFrom(i, &next))
                return tampered(lineName(i) + QStringLiteral(": changed (no longer a whole row)"));
            for (; i < next; ++i)
                note(i, lineName(i) + (m_lines[i].ended
                                           ? QStringLiteral(": a row cut short by a crash and "
                                                            "closed by the next run (not an edit)")
                                           : QStringLiteral(": a row cut short by a crash (not "
                                                            "an edit)")));
            continue;
        }
        if (follows(i + 1, m_link)) {
            const ChainLink next = *link(i + 1);
            if (here->row == next.row + 1 && follows(i, next))
                return tampered(QStringLiteral("lines %1 and %2: swapped").arg(i + 1).arg(i + 2));
            return tampered(lineName(i) + QStringLiteral(": inserted"));
        }
        if (here->row > m_link.row + 1) {
            const quint64 gone = here->row - m_link.row - 1;
            return tampered(
                lineName(i) +
                QStringLiteral(": %1 row%2 removed before it").arg(gone).arg(gone == 1 ? "" : "s"));
        }
        if (here->row <= m_link.row)
            return tampered(
                lineName(i) +
                QStringLiteral(": inserted (its number %1 is an earlier row's)").arg(here->row));
        // The row's own bytes, or the hash of the row before it made anew after an edit there.
        return tampered(lineName(i) + QStringLiteral(": changed (its fields, or the hash of the "
                                                     "row before it)"));
    }
    for (const auto& [line, ahead] : std::as_const(m_pending))
        note(line, diedIn(line, ahead));
    m_verdict.notes = sortedNotes();
    m_verdict.finding = QStringLiteral("%1 row%2 intact")
                            .arg(m_verdict.intactRows)
                            .arg(m_verdict.intactRows == 1 ? "" : "s");
    return m_verdict;
}

Verdict notVerifiable(QString finding) {
    Verdict v;
    v.kind = Verdict::Kind::NotVerifiable;
    v.finding = std::move(finding);
    return v;
}

}  // namespace

Verdict verifyRecord(const QString& path, const QByteArray& header) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Verdict v;
        v.kind = Verdict::Kind::Unreadable;
        v.finding = QStringLiteral("cannot read: ") + file.errorString();
        return v;
    }
    // Mapped rather than read: a long record costs no copy.
    const qint64 size = file.size();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    QByteArray read;
    if (size > 0 && !mapped)
        read = file.readAll();
    const QByteArrayView bytes = mapped ? QByteArrayView(mapped, size) : QByteArrayView(read);
    if (bytes.isEmpty())
        return notVerifiable(QStringLiteral("empty: no header, no rows"));

    const std::vector<Line> lines = linesOf(bytes);
    const QByteArrayView headerLine = QByteArrayView(header).chopped(2);
    if (lines.front().text != headerLine) {
        if (!lines.front().ended && headerLine.startsWith(lines.front().text) &&
            lines.size() == 1) {
            Verdict v;
            v.notes << QStringLiteral("line 1: the header, cut short by a crash (not an edit)");
            v.finding = QStringLiteral("0 rows intact");
            return v;
        }
        if (lines.front().text.startsWith("time,user,host,"))
            return notVerifiable(
                QStringLiteral("written before rows carried a hash (no row and hash columns): "
                               "nothing in it can be verified"));
        return notVerifiable(
            QStringLiteral("not a record of QM7_Cal (its first line is not "
                           "the record's header)"));
    }
    return Checker(lines, header).run();
}
