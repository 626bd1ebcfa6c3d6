#include "record/OperationRecord.h"

#include "record/Csv.h"

namespace {

// No operation makes more exchanges than the connection check's five; the columns of any more
// follow these.
constexpr int kExchangeColumns = 5;

QStringList columnNames() {
    QStringList names = {"time",    "user",       "host",       "port",         "device",
                         "model",   "version",    "unit",       "reference",    "operation",
                         "fs_read", "fs_entered", "fs_written", "load_entered", "load_sent",
                         "status",  "boxes",      "reason"};
    for (int i = 1; i <= kExchangeColumns; ++i)
        names << QStringLiteral("command_%1").arg(i) << QStringLiteral("reply_%1").arg(i);
    // The chain's (record/Chain.h), always last.
    names << QStringLiteral("row") << QStringLiteral("hash");
    return names;
}

}  // namespace

QString RecordTime(const QDateTime& time) {
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray RecordHeader() {
    return CsvRow(columnNames());
}

qsizetype RecordColumns() {
    return columnNames().size();
}

QString RecordColumn(const QStringList& fields, const QString& name) {
    const qsizetype column = columnNames().indexOf(name);
    return column >= 0 && column < fields.size() ? fields[column] : QString();
}

QString ReplyField(const RecordedExchange& exchange) {
    switch (exchange.outcome) {
        case RecordedExchange::Outcome::Replied:
            return ShowBytes(exchange.reply);
        case RecordedExchange::Outcome::NotSent:
            return QStringLiteral("not sent");
        case RecordedExchange::Outcome::NoReply:
            if (exchange.reply.isEmpty())
                return QStringLiteral("no reply within %1 ms").arg(exchange.timeout.count());
            return ShowBytes(exchange.reply) + QStringLiteral(": %1 of %2 bytes within %3 ms")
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

QByteArray RecordRow(const OperationRecord& r) {
    QStringList boxes;
    for (const QString& box : r.boxes)
        boxes << ShowText(box);
    // Texts under one rule, bytes from the line under the other; nothing goes in unescaped.
    QStringList fields = {RecordTime(r.time),
                          ShowText(r.user),
                          ShowText(r.host),
                          ShowText(r.port),
                          ShowText(r.device),
                          ShowBytes(r.model),
                          ShowBytes(r.version),
                          ShowText(r.unit),
                          ShowText(r.reference),
                          ShowText(r.operation),
                          ShowText(r.fsRead),
                          ShowText(r.fsEntered),
                          ShowText(r.fsWritten),
                          ShowText(r.loadEntered),
                          ShowText(r.loadSent),
                          ShowText(r.status),
                          boxes.join(QStringLiteral(" / ")),
                          ShowText(r.reason)};
    for (const RecordedExchange& e : r.exchanges)
        fields << ShowBytes(e.command) << ReplyField(e);
    for (auto i = qsizetype(r.exchanges.size()); i < kExchangeColumns; ++i)
        fields << QString() << QString();
    return CsvRow(fields);
}
