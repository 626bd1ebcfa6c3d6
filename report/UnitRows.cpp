/*
 * Reads one unit's operations out of a CSV record held in memory. readUnitRows maps the header's
 * column names to places, then walks the lines once: a cheap look at the leading fields discards
 * most foreign rows, and the full split follows for those that matter. Rows with kind and outcome
 * columns are classified by those words, older ones by their caption and status text. A change
 * announced before sending is held as pending and merged with the later row that ends it, so the
 * result depends on the record's order.
 */
#include "report/UnitRows.h"

#include <QHash>
#include <QVarLengthArray>
#include <algorithm>
#include <map>

#include "platform/Language.h"
#include "record/OperationRecord.h"
#include "session/Texts.h"

namespace {

constexpr int kExchangeColumns = 5;

// The fields of one CSV line (no line end), quotes removed; the first `upto` + 1 only.
QStringList fieldsOf(QByteArrayView line, qsizetype upto) {
    // A position equal to the line's size still means one more, empty field; one past it means
    // that none is left. So "a," gives two fields, and an empty line gives one.
    QStringList fields;
    qsizetype i = 0;
    while (fields.size() <= upto) {
        QByteArray field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            // Whatever stands between the closing quote and the next comma is dropped. A quote
            // that is not closed takes in the rest of the line.
            const qsizetype comma = line.indexOf(',', i);
            i = comma < 0 ? line.size() + 1 : comma + 1;
        } else {
            const qsizetype comma = line.indexOf(',', i);
            const qsizetype end = comma < 0 ? line.size() : comma;
            field = line.sliced(std::min(i, line.size()), std::max<qsizetype>(0, end - i))
                        .toByteArray();
            i = comma < 0 ? line.size() + 1 : comma + 1;
        }
        fields << QString::fromUtf8(field);
        if (i > line.size())
            break;
    }
    return fields;
}

struct Spans {
    bool plain = true;  // none of the fields is quoted
    QVarLengthArray<QByteArrayView, 16> fields;
};

// The first upto + 1 fields of a line as they stand, when none of them is quoted.
Spans plainSpans(QByteArrayView line, qsizetype upto) {
    // The spans point into the record's own bytes and are valid only as long as those are. A
    // quoted field beyond upto is not looked at and leaves plain true.
    Spans spans;
    qsizetype i = 0;
    while (spans.fields.size() <= upto && i <= line.size()) {
        if (i < line.size() && line[i] == '"') {
            spans.plain = false;
            return spans;
        }
        const qsizetype comma = line.indexOf(',', i);
        const qsizetype end = comma < 0 ? line.size() : comma;
        spans.fields.append(line.sliced(i, end - i));
        i = end + 1;
    }
    return spans;
}

struct Columns {
    QHash<QString, qsizetype> index;
    // A missing column is -1, which at() turns into an empty text, so optional columns need no
    // check of their own.
    qsizetype of(const QString& name) const { return index.value(name, -1); }
};

QString at(const QStringList& fields, qsizetype column) {
    return column >= 0 && column < fields.size() ? fields[column] : QString();
}

// Of a row of an older shape, without its kind and outcome: what its caption and status text
// say. Nothing when they say nothing the report can be sure of.
std::optional<OperationOutcome> outcomeFromStatus(OperationKind kind, const UnitOperation& op) {
    using namespace Texts;
    const QString& status = op.status;
    // Load is the final branch, so a further kind added to the enum would be judged by the load
    // text unless it gets its own.
    const bool done = kind == OperationKind::Check  ? status.startsWith(kConnectedBlank)
                      : kind == OperationKind::Read ? status == kSettingsRead
                      : kind == OperationKind::Fs   ? status == kRewritten
                      : kind == OperationKind::Zero ? status == kZeroDone
                                                    : status == kLoadDoneBlank;
    if (done)
        return OperationOutcome::Done;
    static const QStringList kRefusals = {kEnterFsValue, kFsTooLarge,     kFsTooSmall,
                                          kLoadTooLong,  kLoadNotANumber, kLoadBelowTenth,
                                          kLoadAboveFs};
    // A value written or sent shows that the operation got past its entry, so the same text is
    // then no refusal. The difference matters to verdictOf, which passes over refusals but not
    // failures.
    if ((kind == OperationKind::Fs || kind == OperationKind::Load) && op.fsWritten.isEmpty() &&
        op.loadSent.isEmpty() && (kRefusals.contains(status) || op.boxes == kEnterFsValue))
        return OperationOutcome::EntryRefused;
    if (status == kPortNotOpened)
        return OperationOutcome::PortNotOpened;
    static const QStringList kFailures = {
        kFrequencyReadError, kFsReadError,      kServiceOnError,   kServiceOnErrorBlank,
        kFatalComponent,     kUnitError,        kUnitNotConfirmed, kWriteServiceOnError,
        kWriteError,         kZeroStartedBlank, kLoadStartedBlank};
    if (kFailures.contains(status) || status.startsWith(kZeroFailedBlank) ||
        status.startsWith(kLoadFailedBlank))
        return OperationOutcome::UnitFailed;
    return std::nullopt;
}

// Whether one of the row's commands changes the unit.
bool changesTheUnit(const QString& command) {
    return command.startsWith(QStringLiteral("CFG")) || command.startsWith(QStringLiteral("CZ")) ||
           command.startsWith(QStringLiteral("CL"));
}

}  // namespace

QString unescapedField(const QString& field) {
    if (!field.contains(u'\\'))
        return field;
    QString out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // One pass from left to right, so an escaped backslash cannot start a second escape: \x41
        // gives A, while \\x41 gives the text \x41. An escape of another letter stays as it
        // stands.
        if (field[i] == u'\\' && i + 1 < field.size()) {
            const QChar kind = field[i + 1];
            const int digits = kind == u'x' ? 2 : kind == u'u' ? 4 : 0;
            bool ok = false;
            const uint code = digits ? field.mid(i + 2, digits).toUInt(&ok, 16) : 0;
            // At the end of the text mid() may return too few digits that still parse, so the
            // length is checked as well: a final \x4 is kept as text.
            if (ok && i + 2 + digits <= field.size()) {
                out += QChar(char16_t(code));
                i += 1 + digits;
                continue;
            }
            if (kind == u'\\') {
                out += u'\\';
                ++i;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::optional<UnitRows> readUnitRows(QByteArrayView record, const QString& unit, QString* why) {
    qsizetype headerEnd = record.indexOf('\n');
    QByteArrayView headerLine = record.first(headerEnd < 0 ? record.size() : headerEnd);
    if (headerLine.endsWith('\r'))
        headerLine.chop(1);
    Columns columns;
    // The number of commas bounds the number of fields, so the whole header is split.
    const QStringList names = fieldsOf(headerLine, headerLine.count(',') + 1);
    for (qsizetype i = 0; i < names.size(); ++i)
        columns.index.insert(names[i], i);
    const QStringList needed = {"time",      "user",   "host", "unit",
                                "operation", "status", "row",  "hash"};
    // cUnit later indexes the fields without a check, so a missing column has to end the reading
    // here.
    for (const QString& name : needed) {
        if (columns.of(name) < 0) {
            *why = Language::translate("UnitRows", "the record has no column \"%1\"").arg(name);

            return std::nullopt;
        }
    }
    const qsizetype cUnit = columns.of("unit"), cUser = columns.of("user"),
                    cHost = columns.of("host");
    const qsizetype firstNeeded = std::max({cUnit, cUser, cHost});
    const qsizetype last = names.size() - 1;
    const QByteArray unitUtf8 = unit.toUtf8();

    UnitRows result;
    // A port is held by one process at a time: a write-ahead row waits for a later row of the
    // same host, port and device. Its operation's own row ends it; another run's exchanges on that
    // port mean its run was gone; rows of other ports (a second run of the same user beside it)
    // say nothing of it.
    const auto column = [&](const QString& name) { return columns.of(name); };
    // Holds the operation's index in result.operations rather than a pointer, because push_back
    // may move the elements.
    std::map<QString, std::pair<std::size_t, ChangeRow>> pending;
    // Rows of the present shape state their kind and outcome; older ones only their texts.
    const qsizetype cKind = columns.of("kind"), cOutcome = columns.of("outcome"),
                    cIdentified = columns.of("identified");
    const bool typed = cKind >= 0 && cOutcome >= 0;
    // Every column's place, looked up once rather than for each row.
    struct {
        qsizetype time, operation, fsRead, fsWritten, loadEntered, loadSent, status, boxes, model,
            version, port, device, reference, row, hash;
        qsizetype command[kExchangeColumns], reply[kExchangeColumns];
    } places;
    // The values must follow the declaration order above: they share one type, so a swap would
    // compile and fill the wrong fields.
    places = {columns.of("time"),
              columns.of("operation"),
              columns.of("fs_read"),
              columns.of("fs_written"),
              columns.of("load_entered"),
              columns.of("load_sent"),
              columns.of("status"),
              columns.of("boxes"),
              columns.of("model"),
              columns.of("version"),
              columns.of("port"),
              columns.of("device"),
              columns.of("reference"),
              columns.of("row"),
              columns.of("hash"),
              {},
              {}};
    for (int i = 0; i < kExchangeColumns; ++i) {
        places.command[i] = columns.of(QStringLiteral("command_%1").arg(i + 1));
        places.reply[i] = columns.of(QStringLiteral("reply_%1").arg(i + 1));
    }
    // The fields keep their escapes; only the unit is unescaped, and only to compare it.
    const auto read = [&](const QStringList& f) {
        UnitOperation op;
        op.time = at(f, places.time);
        op.user = at(f, cUser);
        op.host = at(f, cHost);
        op.operation = at(f, places.operation);
        op.fsRead = at(f, places.fsRead);
        op.fsWritten = at(f, places.fsWritten);
        op.loadEntered = at(f, places.loadEntered);
        op.loadSent = at(f, places.loadSent);
        op.status = at(f, places.status);
        op.boxes = at(f, places.boxes);
        op.model = at(f, places.model);
        op.version = at(f, places.version);
        op.port = at(f, places.port);
        op.device = at(f, places.device);
        op.reference = at(f, places.reference);
        op.rows << at(f, places.row);
        op.hash = at(f, places.hash);
        for (const qsizetype command : places.command)
            op.changeSent = op.changeSent || changesTheUnit(at(f, command));
        if (typed) {
            op.kind = kindFromName(at(f, cKind));
            const QString outcome = at(f, cOutcome);
            const auto parsed = outcomeFromName(outcome);
            // A write-ahead row keeps its kind although it has no result yet; the walk below gives
            // it Died. A row that itself states Died is treated like an unknown word and loses its
            // kind.
            if (outcome != kAheadOutcome && (!parsed || *parsed == OperationOutcome::Died))
                op.kind.reset();  // a word the report does not know
            else if (parsed)
                op.outcome = *parsed;
            op.identified = at(f, cIdentified) == kIdentifiedYes;
        } else if (const auto kind = kindFromCaption(op.operation)) {
            // Kind and outcome are set together or not at all here, so an older row with an
            // unfamiliar status gets neither.
            if (const auto outcome = outcomeFromStatus(*kind, op)) {
                op.kind = kind;
                op.outcome = *outcome;
                op.identified = *kind == OperationKind::Check && *outcome == OperationOutcome::Done;
            }
        }
        return op;
    };
    const auto announced = [&](const QStringList& f) {
        // A command and its reply share a number: the mark in reply_3 points to command_3. An
        // empty result means that nothing was announced.
        for (int i = 0; i < kExchangeColumns; ++i) {
            if (at(f, places.reply[i]) == kAboutToBeSent)
                return at(f, places.command[i]);
        }
        return QString();
    };

    qsizetype start = headerEnd < 0 ? record.size() : headerEnd + 1;
    while (start < record.size()) {
        // A last line without a line end is still read; start then lies past the record and the
        // walk stops.
        const qsizetype lf = record.indexOf('\n', start);
        const qsizetype end = lf < 0 ? record.size() : lf;
        QByteArrayView line = record.sliced(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        // Most rows are another unit's: their first fields are looked at in place, unless
        // one of them is quoted.
        const Spans spans = plainSpans(line, firstNeeded);
        bool ours = false;
        if (spans.plain) {
            if (spans.fields.size() <= firstNeeded)
                continue;  // a row cut by a crash: the chain's check has said so
            // Without a backslash the bytes are compared directly, which spares a conversion per
            // row.
            const QByteArrayView field = spans.fields[cUnit];
            ours = field.contains('\\') ? unescapedField(QString::fromUtf8(field)) == unit
                                        : field == QByteArrayView(unitUtf8);
        } else {
            const QStringList f = fieldsOf(line, firstNeeded);
            if (f.size() <= firstNeeded)
                continue;
            ours = unescapedField(f[cUnit]) == unit;
        }
        // Counts other units' rows too, and also a row that proves too short for the full split
        // below.
        ++result.rowsInRecord;
        // Another unit's row matters only while a change is pending, because its exchanges on the
        // same port show that the announcing run was gone.
        if (!ours && pending.empty())
            continue;
        const QStringList f = fieldsOf(line, last);
        if (f.size() <= last)
            continue;
        const ChangeRow change = changeRowOf(f, column);
        const QString key = change.key();
        bool ended = false;
        std::size_t aheadAt = 0;
        // There are three ways on. If this row ends the change, the entry goes and the two are
        // merged below. If it only shows exchanges, the entry goes and the announced operation
        // keeps Died. Otherwise the entry waits for a later row. aheadAt is copied before the
        // erase and is used only when ended is true.
        if (const auto open = pending.find(key); open != pending.end()) {
            ended = ours && endOfChange(open->second.second, change) == ChangeEnd::Ended;
            aheadAt = open->second.first;
            // Another run's exchanges on the port: the run that announced the change was gone.
            if (ended || change.sent)
                pending.erase(open);
        }
        if (!ours)
            continue;
        // Overwritten by each row of the unit, so the spelling in the last one stays.
        result.unitShown = f[cUnit];
        ++result.rowsUsed;
        UnitOperation op = read(f);
        // The ending row takes the announced operation's place in the list. If row 12 announces a
        // change and row 13 ends it, one operation is left with rows 12 and 13, aheadOf from row
        // 12 and the other fields from row 13, while rowsUsed has grown by 2.
        if (ended) {
            UnitOperation& ahead = result.operations[aheadAt];
            op.rows.prepend(ahead.rows.first());
            op.aheadOf = ahead.aheadOf;
            ahead = op;
            continue;
        }
        // Died is provisional and stands unless an ending row replaces the operation. size() is
        // read before push_back, so it is the index this operation is about to get. An entry still
        // waiting under the same key is overwritten, and its operation keeps Died.
        if (const QString command = announced(f); !command.isEmpty()) {
            op.aheadOf = command;
            op.outcome = OperationOutcome::Died;
            if (!op.kind)
                op.kind = kindFromCaption(op.operation);
            op.identified = false;
            pending[key] = {result.operations.size(), change};
        }
        result.operations.push_back(op);
    }
    return result;
}
