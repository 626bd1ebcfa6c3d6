#include "record/Verify.h"

#include <QMap>
#include <QSysInfo>
#include <QVarLengthArray>
#include <algorithm>
#include <vector>

#include "platform/ByteScan.h"
#include "platform/DurableFile.h"
#include "platform/Language.h"
#include "platform/SystemError.h"
#include "platform/rtl/SysUtils.h"
#include "record/Chain.h"
#include "record/Csv.h"
#include "record/OperationRecord.h"

namespace {

// Read in pieces, so that memory stays the same whatever the file's size or shape.
constexpr qsizetype kPiece = qsizetype(1) << 20;
// Longer than any row the tool writes: a longer line is no row of it, and only its beginning is
// kept.
constexpr qsizetype kMaxLine = qsizetype(1) << 20;
// How long a pipe or a FIFO may yield nothing before the input is given up.
constexpr std::chrono::seconds kPatience{3};
// Notes kept in full; beyond them only counted. Rows ahead of a change still waiting for their
// end, at most; beyond them the oldest is taken for one the tool died in.
constexpr qsizetype kMaxNotes = 1000;
constexpr qsizetype kMaxPending = 4096;

// One line of the file: its text without LF (a CR before the LF kept), whether an LF ended it,
// and whether it was longer than any row (then only its beginning is kept).
struct Line {
    QByteArrayView text;
    bool ended = true;
    bool tooLong = false;
};

class LineReader {
public:
    explicit LineReader(StreamedFile& file) : m_file(file) {}

    // The next line, valid until the next call; false at the end or on a failure (error()).
    bool next(Line& line);
    int error() const { return m_error; }

private:
    bool fill();

    StreamedFile& m_file;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_end = false;
    int m_error = 0;
};

bool LineReader::fill() {
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + kPiece);
    const qint64 got = m_file.read(m_buffer.data() + had, kPiece);
    m_buffer.resize(had + std::max<qint64>(got, 0));
    if (got < 0)
        m_error = m_file.error();
    if (got <= 0)
        m_end = true;
    return got > 0;
}

bool LineReader::next(Line& line) {
    line = {};
    qsizetype searchFrom = m_pos;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', searchFrom);
        if (lf >= 0 && lf - m_pos <= kMaxLine) {
            line.text = QByteArrayView(m_buffer).sliced(m_pos, lf - m_pos);
            m_pos = lf + 1;
            return true;
        }
        if (m_buffer.size() - m_pos > kMaxLine) {
            // No row is that long: its beginning is all the checker needs, and nothing after.
            line.text = QByteArrayView(m_buffer).sliced(m_pos, kMaxLine);
            line.tooLong = true;
            m_pos = m_buffer.size();
            m_end = true;
            return true;
        }
        if (m_end) {
            if (m_pos >= m_buffer.size() || m_error)
                return false;
            line.text = QByteArrayView(m_buffer).sliced(m_pos);
            line.ended = false;
            m_pos = m_buffer.size();
            return true;
        }
        const qsizetype scanned = m_buffer.size() - m_pos;
        fill();  // moves what is left to the front
        searchFrom = scanned;
    }
}

Said cannotRead(int error) {
    return Said::translate("Verify", "cannot read: %1").arg(systemError(error));
}

Said nothingCame() {
    return Said::translate("Verify",
                           "cannot read: nothing came within %1 s (a pipe or FIFO with no writer?)")
        .arg(qint64(kPatience.count()));
}

// The time column's shape, 2026-12-14T10:25:21.813+09:00: 9 a digit, + a sign.
constexpr QByteArrayView kTimeShape = "9999-99-99T99:99:99.999+99:99";

bool fitsTimeShape(QByteArrayView field) {
    if (field.size() > kTimeShape.size())
        return false;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char want = kTimeShape[i], c = field[i];
        if (want == '9' ? (c < '0' || c > '9') : want == '+' ? (c != '+' && c != '-') : c != want)
            return false;
    }
    return true;
}

bool digitsOnly(QByteArrayView field, bool mayBeEmpty) {
    if (field.isEmpty())
        return mayBeEmpty;
    if (field.front() == '0')
        return false;
    return std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool lowerHex(QByteArrayView field) {
    return field.size() <= 64 && std::all_of(field.begin(), field.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Whether text is the beginning of a row as the tool writes it, cut anywhere: a time, fields,
// the row's number, the hash's digits. A quote may be left open only where openQuote allows.
bool beginsARow(QByteArrayView text, qsizetype columns, bool openQuote) {
    if (text.isEmpty())
        return false;
    qsizetype fields = 1, fieldStart = 0;
    QByteArrayView first, rowField;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            if (fields == 1)
                first = text.first(i);
            if (fields == columns - 1)
                rowField = text.sliced(fieldStart, i - fieldStart);
            ++fields;
            fieldStart = i + 1;
            if (fields > columns)
                return false;
        }
    }
    if (quoted && !openQuote)
        return false;
    const QByteArrayView last = text.sliced(fieldStart);
    if (fields == 1)
        return fitsTimeShape(last);
    if (first.size() != kTimeShape.size() || !fitsTimeShape(first))
        return false;
    if (fields == columns - 1)
        return !quoted && digitsOnly(last, true);
    if (fields == columns)
        return digitsOnly(rowField, false) && !quoted && lowerHex(last);
    return true;
}

// Bytes at the end that begin a UTF-8 sequence a cut left incomplete.
qsizetype incompleteUtf8(QByteArrayView bytes) {
    for (qsizetype k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - k]);
        if ((b & 0xC0) == 0x80)
            continue;
        const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > k ? k : 0;
    }
    return 0;
}

// What a crash left of a row: nothing of it, a beginning cut short, or a beginning followed by
// NUL bytes, where a power cut lost blocks the file had been given but that were never written.
enum class Cut { None, Short, Nuls };

// A row's beginning (cut anywhere, even between its CR and LF) and NULs after it, or NULs alone.
Cut beforeNuls(QByteArrayView text, qsizetype columns, bool openQuote) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == '\0')
        --end;
    if (end == text.size())
        return Cut::None;
    text.truncate(end);
    text.chop(incompleteUtf8(text));
    if (text.endsWith('\r'))
        text.chop(1);
    return text.isEmpty() || beginsARow(text, columns, openQuote) ? Cut::Nuls : Cut::None;
}

// A line (CR kept) that a crash cut short and the next run closed: the cut row, a quote the cut
// left open closed, then CR LF. The tool adds nothing to a cut that kept no byte, so a blank line
// is never one.
Cut closedCut(QByteArrayView text, qsizetype columns) {
    if (!text.endsWith('\r'))
        return Cut::None;
    text.chop(1);
    if (text.endsWith('\0'))
        return beforeNuls(text, columns, false);
    if (text.endsWith('"') && text.chopped(1).endsWith('\0'))
        return beforeNuls(text.chopped(1), columns, true);
    return beginsARow(text, columns, false) ||
                   (text.endsWith('"') && beginsARow(text.chopped(1), columns, true))
               ? Cut::Short
               : Cut::None;
}

// The file's last line, without a line end: a row being written when the crash came.
Cut cutAtTheEnd(QByteArrayView text, qsizetype columns) {
    if (text.endsWith('\0'))
        return beforeNuls(text, columns, true);
    text.chop(incompleteUtf8(text));
    if (text.endsWith('\r'))
        text.chop(1);  // between CR and LF: whole but for its LF
    return beginsARow(text, columns, true) ? Cut::Short : Cut::None;
}

Said diedIn(quint64 line, const ChangeRow& ahead) {
    return Said::translate(
               "Verify",
               "line %1: an operation the tool died in (%2; %3 about to be sent, no row "
               "tells how it ended; not an edit)")
        .arg(line, ahead.operation, ahead.commands.value(ahead.commands.size() - 1));
}

Said underWay(quint64 line, const ChangeRow& ahead) {
    return Said::translate(
               "Verify",
               "line %1: a change still under way (%2; %3 about to be sent; %4 is held on this "
               "machine by a running program, whose row will tell how it ends; not an edit)")
        .arg(line, ahead.operation, ahead.commands.value(ahead.commands.size() - 1), ahead.port);
}

// The fields a row states for programs, where its shape has them: kind, outcome, identified,
// and the caption before them, which must name the same kind.
struct FactColumns {
    qsizetype operation = -1, kind = -1, outcome = -1, identified = -1;
    bool any() const { return kind >= 0; }
};

// Fields 0..last of a CSV line, quotes as they stand (the facts are never quoted).
QVarLengthArray<QByteArrayView, 16> fieldsUpTo(QByteArrayView text, qsizetype last) {
    QVarLengthArray<QByteArrayView, 16> fields;
    qsizetype start = 0;
    bool quoted = false;
    for (qsizetype i = 0; i <= text.size() && fields.size() <= last; ++i) {
        if (i < text.size() && text[i] == '"') {
            quoted = !quoted;
        } else if (i == text.size() || (text[i] == ',' && !quoted)) {
            fields.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

// The vocabulary in the bytes a row holds it in, made once.
struct FactWords {
    struct Kind {
        OperationKind kind;
        QByteArray name, caption;
    };
    std::vector<Kind> kinds;
    std::vector<QByteArray> outcomes;  // of an operation's own row
    QByteArray ahead = kAheadOutcome.toUtf8(), yes = kIdentifiedYes.toUtf8();
    FactWords() {
        for (const OperationKind k : {OperationKind::Check, OperationKind::Read, OperationKind::Fs,
                                      OperationKind::Zero, OperationKind::Load})
            kinds.push_back({k, kindName(k).toUtf8(), kindCaption(k).toUtf8()});
        for (const OperationOutcome o :
             {OperationOutcome::Done, OperationOutcome::UnitFailed, OperationOutcome::PortNotOpened,
              OperationOutcome::EntryRefused, OperationOutcome::Interrupted})
            outcomes.push_back(outcomeName(o).toUtf8());
    }
};

// Whether a row states its facts as the tool writes them: a known kind matching its caption,
// a known outcome ("ahead" exactly when a command of it is about to be sent), identified empty
// or "yes", and only a connection check identifies.
bool factsAsWritten(QByteArrayView text, const FactColumns& at, bool ahead) {
    static const FactWords words;
    const auto f = fieldsUpTo(text, at.identified);
    if (f.size() <= at.identified)
        return false;
    const auto kind = std::find_if(words.kinds.begin(), words.kinds.end(),
                                   [&](const FactWords::Kind& k) { return k.name == f[at.kind]; });
    if (kind == words.kinds.end() || kind->caption != f[at.operation])
        return false;
    const QByteArrayView outcome = f[at.outcome];
    if (ahead ? outcome != words.ahead
              : std::find(words.outcomes.begin(), words.outcomes.end(), outcome) ==
                    words.outcomes.end())
        return false;
    const QByteArrayView identified = f[at.identified];
    return identified.isEmpty() ||
           (identified == words.yes && kind->kind == OperationKind::Check && !ahead);
}

class Checker {
public:
    Checker(LineReader& reader, const QByteArray& header)
        : m_reader(reader),
          m_columns(QByteArrayView(header).chopped(2).count(',') + 1),
          m_columnOf(columnsOf(header)),
          m_link(firstLink(header)) {
        m_facts = {m_columnOf(QStringLiteral("operation")), m_columnOf(QStringLiteral("kind")),
                   m_columnOf(QStringLiteral("outcome")), m_columnOf(QStringLiteral("identified"))};
    }

    // Checks the lines after the header, which is line 1.
    Verdict run();

private:
    // The row's link when it is a complete row that follows previous directly.
    std::optional<ChainLink> follows(QByteArrayView text, const ChainLink& previous) const {
        auto l = linkOf(text, m_columns);
        if (l && l->row == previous.row + 1 &&
            rowHash(previous.hash, text.first(text.size() - l->hash.size())) == l->hash)
            return l;
        return std::nullopt;
    }
    // The lines after a complete row that does not follow: what it is.
    Verdict misfit(quint64 number, const QByteArray& text, const ChainLink& here);
    Verdict tampered(Said finding);
    // A row that follows the chain; false when it is still no row the tool writes.
    bool accept(QByteArrayView text, ChainLink link, quint64 number);
    void noteCuts();
    // Rows ahead of a change waiting for their end, by host, port and device; false when the
    // row's stated facts are not as the tool writes them.
    bool watchChanges(QByteArrayView text, quint64 number);
    void note(quint64 line, Said text);
    void putNotes(Verdict& verdict);

    LineReader& m_reader;
    qsizetype m_columns;
    std::function<qsizetype(const QString&)> m_columnOf;
    FactColumns m_facts;
    ChainLink m_link;
    Verdict m_verdict;
    struct CutLine {
        quint64 line = 0;
        bool ended = false;  // closed by a later run
        Cut cut = Cut::Short;
    };
    std::vector<CutLine> m_cuts;  // lines cut short since the last row
    QMap<QString, std::pair<quint64, ChangeRow>> m_pending;
    std::vector<std::pair<quint64, Said>> m_notes;
    qsizetype m_notesLeftOut = 0;
};

void Checker::note(quint64 line, Said text) {
    if (qsizetype(m_notes.size()) < kMaxNotes)
        m_notes.push_back({line, std::move(text)});
    else
        ++m_notesLeftOut;
}

void Checker::putNotes(Verdict& verdict) {
    std::stable_sort(m_notes.begin(), m_notes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    verdict.notes.clear();
    verdict.shownNotes.clear();
    const auto put = [&verdict](const Said& note) {
        verdict.notes << note.english;
        verdict.shownNotes << note.shown;
    };
    for (const auto& n : m_notes)
        put(n.second);
    if (m_notesLeftOut > 0)
        put(Said::translate("Verify", "and %1 more notes like these").arg(m_notesLeftOut));
}

bool Checker::watchChanges(QByteArrayView text, quint64 number) {
    static const QByteArray aboutToBeSent = kAboutToBeSent.toLatin1();
    if (m_pending.isEmpty() && !containsBytes(text, aboutToBeSent))
        return !m_facts.any() || factsAsWritten(text, m_facts, false);
    const ChangeRow row = changeRowOf(parseCsvRow(text.toByteArray()), m_columnOf);
    if (m_facts.any() && !factsAsWritten(text, m_facts, row.ahead))
        return false;
    if (const auto it = m_pending.find(row.key()); it != m_pending.end()) {
        const ChangeEnd end = endOfChange(it->second, row);
        if (end == ChangeEnd::Died)
            note(it->first, diedIn(it->first, it->second));
        if (end != ChangeEnd::Open)
            m_pending.erase(it);
    }
    if (!row.ahead)
        return true;
    if (m_pending.size() >= kMaxPending && !m_pending.contains(row.key())) {
        auto oldest =
            std::min_element(m_pending.begin(), m_pending.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        note(oldest->first, diedIn(oldest->first, oldest->second));
        m_pending.erase(oldest);
    }
    m_pending.insert(row.key(), {number, row});
    return true;
}

bool Checker::accept(QByteArrayView text, ChainLink link, quint64 number) {
    if (!watchChanges(text, number))
        return false;
    noteCuts();
    m_link = std::move(link);
    ++m_verdict.intactRows;
    return true;
}

void Checker::noteCuts() {
    for (const CutLine& c : m_cuts) {
        const char* what =
            c.cut == Cut::Nuls
                ? (c.ended ? QT_TRANSLATE_NOOP("Verify",
                                               "line %1: a row cut short by a crash, NUL bytes "
                                               "where the disk kept none of its end and closed "
                                               "by the next run (not an edit)")
                           : QT_TRANSLATE_NOOP("Verify",
                                               "line %1: a row cut short by a crash, NUL bytes "
                                               "where the disk kept none of its end (not an edit)"))
                : (c.ended ? QT_TRANSLATE_NOOP("Verify",
                                               "line %1: a row cut short by a crash and closed by "
                                               "the next run (not an edit)")
                           : QT_TRANSLATE_NOOP(
                                 "Verify", "line %1: a row cut short by a crash (not an edit)"));
        note(c.line, Said::translate("Verify", what).arg(c.line));
    }
    m_cuts.clear();
}

Verdict Checker::tampered(Said finding) {
    Verdict v = m_verdict;
    putNotes(v);
    v.kind = Verdict::Kind::Tampered;
    v.finding = finding.english;
    v.shownFinding = finding.shown;
    return v;
}

Verdict Checker::misfit(quint64 number, const QByteArray& text, const ChainLink& here) {
    Line next;
    if (m_reader.next(next) && !next.tooLong) {
        QByteArrayView nextText = next.text;
        if (next.ended && nextText.endsWith('\r'))
            nextText.chop(1);
        if (follows(nextText, m_link)) {
            const ChainLink after = *linkOf(nextText, m_columns);
            if (here.row == after.row + 1 && follows(text, after))
                return tampered(
                    Said::translate("Verify", "lines %1 and %2: swapped").arg(number, number + 1));
            return tampered(Said::translate("Verify", "line %1: inserted").arg(number));
        }
    }
    if (here.row > m_link.row + 1) {
        const quint64 gone = here.row - m_link.row - 1;
        if (gone == 1)
            return tampered(
                Said::translate("Verify", "line %1: 1 row removed before it").arg(number));
        return tampered(
            Said::translate("Verify", "line %1: %2 rows removed before it").arg(number, gone));
    }
    if (here.row <= m_link.row)
        return tampered(
            Said::translate("Verify", "line %1: inserted (its number %2 is an earlier row's)")
                .arg(number, here.row));
    // The row's own bytes, or the hash of the row before it made anew after an edit there.
    return tampered(
        Said::translate("Verify", "line %1: changed (its fields, or the hash of the row before it)")
            .arg(number));
}

Verdict Checker::run() {
    // A crash cuts one row per run; more cut lines in a row than this are no crash's trace.
    constexpr std::size_t kMaxCuts = 64;
    Line line;
    quint64 number = 1;
    while (m_reader.next(line)) {
        ++number;
        if (line.tooLong)
            return tampered(
                Said::translate("Verify",
                                "line %1: not a row the tool writes (longer than any row)")
                    .arg(number));
        QByteArrayView text = line.text;
        if (text.endsWith('\r'))
            text.chop(1);
        if (auto link = follows(text, m_link)) {
            if (!accept(text, std::move(*link), number))
                return tampered(Said::translate("Verify",
                                                "line %1: not a row the tool writes (its kind, "
                                                "outcome or identified field)")
                                    .arg(number));
            if (!line.ended)  // whole but for its line end, which the next run adds
                note(number,
                     Said::translate(
                         "Verify", "line %1: a row whose line end a crash cut short (not an edit)")
                         .arg(number));
            continue;
        }
        if (const auto here = linkOf(text, m_columns)) {
            if (!m_cuts.empty())
                return tampered(
                    Said::translate("Verify", "line %1: changed (no longer a whole row)")
                        .arg(m_cuts.front().line));
            return misfit(number, text.toByteArray(), *here);
        }
        const Cut cut =
            line.ended ? closedCut(line.text, m_columns) : cutAtTheEnd(line.text, m_columns);
        if (cut == Cut::None)
            return tampered(
                Said::translate("Verify",
                                "line %1: not a row the tool writes (added, or a row changed)")
                    .arg(number));
        if (m_cuts.size() >= kMaxCuts)
            return tampered(Said::translate("Verify", "line %1: changed (no longer a whole row)")
                                .arg(m_cuts.front().line));
        m_cuts.push_back({number, line.ended, cut});
    }
    if (m_reader.error()) {
        Verdict v;
        v.kind = Verdict::Kind::Unreadable;
        const Said finding =
            m_reader.error() == ETIMEDOUT ? nothingCame() : cannotRead(m_reader.error());
        v.finding = finding.english;
        v.shownFinding = finding.shown;
        return v;
    }
    // Cut lines closed by a run whose own row never came are no crash's trace.
    if (!m_cuts.empty() && m_cuts.back().ended)
        return tampered(Said::translate("Verify", "line %1: changed (no longer a whole row)")
                            .arg(m_cuts.front().line));
    noteCuts();  // a last line cut short
    const QString here = QSysInfo::machineHostName();
    for (const auto& [at, ahead] : std::as_const(m_pending)) {
        // A run on this machine that still holds the port may still be inside the change.
        const bool running = ahead.host == showText(here) && deviceInUse(ahead.device);
        note(at, running ? underWay(at, ahead) : diedIn(at, ahead));
    }
    putNotes(m_verdict);
    const Said finding =
        m_verdict.intactRows == 1
            ? Said::translate("Verify", "1 row intact")
            : Said::translate("Verify", "%1 rows intact").arg(m_verdict.intactRows);
    m_verdict.finding = finding.english;
    m_verdict.shownFinding = finding.shown;
    return m_verdict;
}

Verdict verdictOf(Verdict::Kind kind, const Said& finding) {
    Verdict v;
    v.kind = kind;
    v.finding = finding.english;
    v.shownFinding = finding.shown;
    return v;
}

Verdict notVerifiable(const Said& finding) {
    return verdictOf(Verdict::Kind::NotVerifiable, finding);
}

Verdict unreadable(const Said& finding) {
    return verdictOf(Verdict::Kind::Unreadable, finding);
}

}  // namespace

Verdict verifyRecord(const QString& path, const QByteArray& header) {
    StreamedFile file(path, kPatience);
    if (file.error())
        return unreadable(cannotRead(file.error()));
    LineReader reader(file);
    Line first;
    if (!reader.next(first)) {
        if (reader.error() == ETIMEDOUT)
            return unreadable(nothingCame());
        if (reader.error())
            return unreadable(cannotRead(reader.error()));
        return notVerifiable(Said::translate("Verify", "empty: no header, no rows"));
    }
    QByteArrayView text = first.text;
    if (first.ended && text.endsWith('\r'))
        text.chop(1);
    const QByteArray previous = previousRecordHeader();
    if (first.ended && text == QByteArrayView(previous).chopped(2)) {
        Verdict v = Checker(reader, previous).run();
        v.earlierShape = true;
        return v;
    }
    const QByteArrayView headerLine = QByteArrayView(header).chopped(2);
    if (!first.ended || text != headerLine) {
        // NULs after it: blocks a power cut left unwritten.
        QByteArrayView kept = first.text;
        while (kept.endsWith('\0'))
            kept.chop(1);
        if (!first.ended && headerLine.startsWith(kept) && !first.text.isEmpty()) {
            Verdict v = verdictOf(Verdict::Kind::Intact,
                                  Said::translate("Verify", "%1 rows intact").arg(0));
            const Said cut =
                Said::translate("Verify", "line 1: the header, cut short by a crash (not an edit)");
            v.notes << cut.english;
            v.shownNotes << cut.shown;
            return v;
        }
        if (text.startsWith("time,user,host,"))
            return notVerifiable(
                Said::translate("Verify",
                                "written before rows carried a hash (no row and hash "
                                "columns): nothing in it can be verified"));
        return notVerifiable(Said::translate(
            "Verify", "not a record of QM7_Cal (its first line is not the record's header)"));
    }
    return Checker(reader, header).run();
}
