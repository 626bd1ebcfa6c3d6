#include "record/OperationRecord.h"

#include "record/Csv.h"

namespace {

// No operation makes more exchanges than the connection check's five; the columns of any more
// follow these.
constexpr int kExchangeColumns = 5;

QString isoTime(const QDateTime& time) {
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

QByteArray RecordHeader() {
    QStringList names = {"time",    "user",       "host",       "port",         "device",
                         "model",   "version",    "unit",       "reference",    "operation",
                         "fs_read", "fs_entered", "fs_written", "load_entered", "load_sent",
                         "status",  "boxes",      "reason"};
    for (int i = 1; i <= kExchangeColumns; ++i)
        names << QStringLiteral("command_%1").arg(i) << QStringLiteral("reply_%1").arg(i);
    names << QStringLiteral("row") << QStringLiteral("hash");
    return CsvRow(names);
}

QString ReplyField(const RecordedExchange& exchange) {
    switch (exchange.outcome) {
        case RecordedExchange::Outcome::Replied:
            return ShowBytes(exchange.reply);
        case RecordedExchange::Outcome::NotSent:
            return QStringLiteral("not sent");
        case RecordedExchange::Outcome::NoReply:
            return QStringLiteral("no reply within %1 ms").arg(exchange.timeout.count());
        case RecordedExchange::Outcome::LineClosed:
            return QStringLiteral("line closed during the wait");
    }
    return {};
}

QByteArray RecordBody(const OperationRecord& r) {
    QStringList boxes;
    for (const QString& box : r.boxes)
        boxes << ShowText(box);
    QStringList fields = {isoTime(r.time),
                          ShowText(r.user),
                          ShowText(r.host),
                          ShowText(r.port),
                          ShowText(r.device),
                          ShowBytes(r.model),
                          ShowBytes(r.version),
                          ShowText(r.unit),
                          ShowText(r.reference),
                          r.operation,
                          r.fsRead,
                          ShowText(r.fsEntered),
                          r.fsWritten,
                          ShowText(r.loadEntered),
                          ShowText(r.loadSent),
                          ShowText(r.status),
                          boxes.join(QStringLiteral(" / ")),
                          ShowText(r.reason)};
    for (const RecordedExchange& e : r.exchanges)
        fields << ShowBytes(e.command) << ReplyField(e);
    for (auto i = qsizetype(r.exchanges.size()); i < kExchangeColumns; ++i)
        fields << QString() << QString();
    return CsvRow(fields).chopped(2);
}
