#include "record/OperationRecord.h"

#include "record/Csv.h"

namespace {

// No operation makes more exchanges than the connection check's five; the columns of any more
// follow these.
constexpr int kExchangeColumns = 5;

// The facts a program reads (kind, outcome, identified) follow the caption people read.
QStringList columnNames(bool facts = true) {
    QStringList names = {"time",  "user",    "host", "port",      "device",
                         "model", "version", "unit", "reference", "operation"};
    if (facts)
        names << QStringLiteral("kind") << QStringLiteral("outcome")
              << QStringLiteral("identified");
    names << QStringList{"fs_read",   "fs_entered", "fs_written", "load_entered",
                         "load_sent", "status",     "boxes",      "reason"};
    for (int i = 1; i <= kExchangeColumns; ++i)
        names << QStringLiteral("command_%1").arg(i) << QStringLiteral("reply_%1").arg(i);
    // The chain's (record/Chain.h), always last.
    names << QStringLiteral("row") << QStringLiteral("hash");
    return names;
}

}  // namespace

QString recordTime(const QDateTime& time) {
    const int offset = time.offsetFromUtc();
    // The sign is written separately, so the division works on the magnitude: -12600 s gives 210
    // minutes and ends as -03:30.
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray recordHeader() {
    return csvRow(columnNames());
}

QByteArray previousRecordHeader() {
    return csvRow(columnNames(false));
}

qsizetype recordColumns() {
    return columnNames().size();
}

QString recordColumn(const QStringList& fields, const QString& name) {
    // An unknown name, or a row with fewer fields than the header, yields an empty text.
    const qsizetype column = columnNames().indexOf(name);
    return column >= 0 && column < fields.size() ? fields[column] : QString();
}

std::function<qsizetype(const QString&)> columnsOf(const QByteArray& header) {
    QByteArray line = header;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return [names = parseCsvRow(line)](const QString& name) { return names.indexOf(name); };
}

QString replyField(const RecordedExchange& exchange) {
    switch (exchange.outcome) {
        case RecordedExchange::Outcome::Replied:
            return showBytes(exchange.reply);
        case RecordedExchange::Outcome::NotSent:
            return QStringLiteral("not sent");
        case RecordedExchange::Outcome::NoReply:
            if (exchange.reply.isEmpty())
                return QStringLiteral("no reply within %1 ms").arg(exchange.timeout.count());
            // Part of a reply came: 3 bytes of 8 expected in 200 ms are shown, followed by ": 3 of
            // 8 bytes within 200 ms".
            return showBytes(exchange.reply) + QStringLiteral(": %1 of %2 bytes within %3 ms")
                                                   .arg(exchange.reply.size())
                                                   .arg(exchange.expected)
                                                   .arg(exchange.timeout.count());
        case RecordedExchange::Outcome::AboutToBeSent:
            return kAboutToBeSent;
        case RecordedExchange::Outcome::LineClosed:
            return QStringLiteral("line closed during the wait");
    }
    return {};
}

QByteArray recordRow(const OperationRecord& r) {
    QStringList boxes;
    for (const QString& box : r.boxes)
        boxes << showText(box);
    // Texts under one rule, bytes from the line under the other; nothing goes in unescaped.
    QStringList fields = {recordTime(r.time),
                          showText(r.user),
                          showText(r.host),
                          showText(r.port),
                          showText(r.device),
                          showBytes(r.model),
                          showBytes(r.version),
                          showText(r.unit),
                          showText(r.reference),
                          showText(r.operation),
                          kindName(r.kind),
                          !r.exchanges.empty() && r.exchanges.back().outcome ==
                                                      RecordedExchange::Outcome::AboutToBeSent
                              ? kAheadOutcome
                              : outcomeName(r.outcome),
                          r.identified ? kIdentifiedYes : QString(),
                          showText(r.fsRead),
                          showText(r.fsEntered),
                          showText(r.fsWritten),
                          showText(r.loadEntered),
                          showText(r.loadSent),
                          showText(r.status),
                          boxes.join(QStringLiteral(" / ")),
                          showText(r.reason)};
    for (const RecordedExchange& e : r.exchanges)
        fields << showBytes(e.command) << replyField(e);
    for (auto i = qsizetype(r.exchanges.size()); i < kExchangeColumns; ++i)
        fields << QString() << QString();
    return csvRow(fields);
}

ChangeRow changeRowOf(const QStringList& fields) {
    return changeRowOf(fields, [](const QString& name) { return columnNames().indexOf(name); });
}

// column maps a name to its index, negative when absent, so a row under a different header can be
// read as well.
ChangeRow changeRowOf(const QStringList& fields,
                      const std::function<qsizetype(const QString&)>& column) {
    const auto at = [&](const QString& name) {
        const qsizetype i = column(name);
        return i >= 0 && i < fields.size() ? fields[i] : QString();
    };
    ChangeRow row{at(QStringLiteral("user")),
                  at(QStringLiteral("host")),
                  at(QStringLiteral("port")),
                  at(QStringLiteral("device")),
                  at(QStringLiteral("time")),
                  at(QStringLiteral("operation")),
                  {}};
    for (int i = 1; i <= kExchangeColumns; ++i) {
        const QString command = at(QStringLiteral("command_%1").arg(i));
        // recordRow fills the pairs from the front, so the first empty command ends the list.
        if (command.isEmpty())
            break;
        const QString reply = at(QStringLiteral("reply_%1").arg(i));
        row.commands << command;
        // Overwritten on each pass, so the last command decides; sent, in contrast, stays set once
        // one command has an outcome other than about to be sent or not sent.
        row.ahead = reply == kAboutToBeSent;
        row.sent = row.sent || (reply != kAboutToBeSent && reply != QStringLiteral("not sent"));
    }
    return row;
}

// An ending row may hold more commands than the row ahead but must begin with the same ones: A, B,
// C ends a change announced as A, B, while A alone does not.
ChangeEnd endOfChange(const ChangeRow& ahead, const ChangeRow& later) {
    // The operation's own row repeats the commands of its row ahead.
    if (!later.ahead && later.user == ahead.user && later.operation == ahead.operation &&
        later.commands.mid(0, ahead.commands.size()) == ahead.commands)
        return ChangeEnd::Ended;
    // For a row that doesn't end the change, what counts is whether it sent something: if so the
    // change is taken as Died, otherwise it stays Open.
    return later.sent ? ChangeEnd::Died : ChangeEnd::Open;
}
