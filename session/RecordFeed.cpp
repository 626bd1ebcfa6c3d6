// The session's record side: the one place that writes to the record. What an operation did
// comes from m_deeds and its Ending, what went over the line from the link's channel.
#include "session/RecordFeed.h"

#include <cerrno>

#include "platform/DurableFile.h"
#include "platform/Language.h"
#include "platform/rtl/SysUtils.h"

#include "record/Csv.h"
#include "session/UnitSession.h"

namespace {

// What became of an exchange that got no reply: the record's words in English, translated for
// the user. The reply's bytes stay in the record's notation.
Said replyReason(const RecordedExchange& exchange) {
    Said said = Said::plain(replyField(exchange));
    if (exchange.outcome == RecordedExchange::Outcome::NoReply && exchange.reply.isEmpty())
        said.shown = Language::translate("UnitSession", "no reply within %1 ms")
                         .arg(exchange.timeout.count());
    else if (exchange.outcome == RecordedExchange::Outcome::NoReply)
        said.shown =
            Language::fill(Language::translate("UnitSession", "%1: %2 of %3 bytes within %4 ms"),
                           showBytes(exchange.reply), exchange.reply.size(), exchange.expected,
                           exchange.timeout.count());
    else if (exchange.outcome == RecordedExchange::Outcome::LineClosed)
        said.shown = Language::translate("UnitSession", "line closed during the wait");
    else if (exchange.outcome == RecordedExchange::Outcome::NotSent)
        said.shown = Language::translate("UnitSession", "not sent");
    return said;
}

// The reason as the tool's boxes say it, with the system's own words behind it.
QString japaneseReason(const AppendResult& failure) {
    if (!failure.link.isEmpty() && failure.error == ELOOP)
        return QStringLiteral("リンクです (所有者 %1)。リンクは辿りません").arg(failure.linkOwner);
    if (!failure.link.isEmpty())
        return QStringLiteral("フォルダ %1 は他のユーザー (%2) のリンクです。辿りません")
            .arg(failure.link, failure.linkOwner);
    QString text, hint;
    switch (diskFull(failure.error) ? ENOSPC : failure.error) {
        case ENOSPC:
            text = QStringLiteral("ディスクに空きがありません");
            break;
        case EFBIG:
            text = QStringLiteral("ファイルの大きさが上限を越えます");
            break;
        case EROFS:
            text = QStringLiteral("読出し専用です");
            break;
        case EACCES:
        case EPERM:
            text = QStringLiteral("書込みが許可されていません");
            // A shared record made by someone whose umask left others out: who can mend it.
            if (!failure.deniedMode.isEmpty())
                hint = QStringLiteral(
                           "\n%1 所有者 %2: %2 またはラボの管理者が chmod g+w を実行してください")
                           .arg(failure.deniedMode, showText(failure.deniedOwner));
            break;
        case EISDIR:
            text = QStringLiteral("フォルダです");
            break;
        case EINVAL:
            text = QStringLiteral("通常のファイルではありません");
            break;
        default:
            return SysErrorMessage(failure.error);
    }
    return text + QStringLiteral(" (") + SysErrorMessage(failure.error) + u')' + hint;
}

// The argument a command of unitCommand carried in this operation, when it went out on the
// line (the link noted it so); empty when it did not.
QString sentArgument(const std::vector<RecordedExchange>& exchanges,
                     const Qm7::UnitCommand& unitCommand) {
    for (const RecordedExchange& e : exchanges) {
        if (e.outcome == RecordedExchange::Outcome::NotSent ||
            !e.command.startsWith(unitCommand.text))
            continue;
        QByteArray argument = e.command.sliced(qsizetype(qstrlen(unitCommand.text)));
        if (argument.endsWith('\r'))
            argument.chop(1);
        return QString::fromLatin1(argument);
    }
    return {};
}

OperationOutcome recordedOutcome(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return OperationOutcome::Done;
        case Outcome::UnitFailed:
            return OperationOutcome::UnitFailed;
        case Outcome::PortNotOpened:
            return OperationOutcome::PortNotOpened;
        case Outcome::EntryRefused:
            return OperationOutcome::EntryRefused;
        case Outcome::Interrupted:
            return OperationOutcome::Interrupted;
    }
    return OperationOutcome::UnitFailed;
}

}  // namespace

QString recordFailureBox(const AppendResult& failure) {
    return QStringLiteral("記録ファイルに書込めません ...\n%1\n%2")
        .arg(failure.file, japaneseReason(failure));
}

void UnitSession::openRecord() {
    m_record.open();
}

void UnitSession::setRecordNotice(std::function<void(const QString& line)> notice) {
    m_record.setNotice([this, notice = std::move(notice)](const QString& line) {
        QMetaObject::invokeMethod(
            this, [notice, line] { notice(line); }, Qt::QueuedConnection);
    });
}

void UnitSession::setRecordPath(const QString& path) {
    m_record.setPath(path);
}

void UnitSession::setRecordPatience(std::chrono::milliseconds patience) {
    m_record.setPatience(patience);
}

void UnitSession::beginRecord(OperationKind kind) {
    m_deeds = {};
    m_recordBox = {};
    m_interrupted = false;
    m_record.begin(kind);
    // A check forgets the port and unit it replaces, whether or not it finds new ones.
    if (kind == OperationKind::Check)
        m_record.forgetConnection();
}

void UnitSession::noteExchange(RecordedExchange exchange) {
    m_record.addExchange(std::move(exchange));
}

void UnitSession::notePort(const QString& port, const QString& device) {
    m_record.portSet(port, device);
}

void UnitSession::aboutToSend(const QByteArray& command) {
    fillRow();
    m_record.writeAhead(command);
}

void UnitSession::fillRow() {
    OperationRecord& row = m_record.current();
    row.fsRead = m_deeds.fsRead;
    row.fsEntered = m_deeds.fsEntered;
    row.fsWritten = sentArgument(row.exchanges, Qm7::kWriteFs);
    row.loadEntered = m_deeds.loadEntered;
    row.loadSent = sentArgument(row.exchanges, Qm7::kLoadCal);
    row.status = m_deeds.status;
    row.identified = !m_deeds.model.isNull();
    if (!m_deeds.model.isNull())
        m_record.unitIdentified(m_deeds.model, m_deeds.version);
}

void UnitSession::useUnit(const QString& unit) {
    m_record.setUnit(unit);
    m_view.showLabels(m_record.unit(), m_record.reference());
}

void UnitSession::useReference(const QString& reference) {
    m_record.setReference(reference);
    m_view.showLabels(m_record.unit(), m_record.reference());
}

QString UnitSession::recordEnding(const QString& status, const QString& box, Outcome outcome) {
    if (!status.isNull())
        m_deeds.status = status;
    fillRow();
    OperationRecord& row = m_record.current();
    row.outcome = recordedOutcome(outcome);
    if (!box.isNull() && m_view.showsBoxes())
        row.boxes << box;
    row.reason = linkFailureReason();
    return m_record.write();
}

Said UnitSession::failureReason() {
    const QString link = linkFailureReason();
    if (!link.isEmpty()) {
        // A device named by its own path needs no second mention.
        const QString where =
            CommDriver->devicePath() == ComPortName
                ? QStringLiteral("%1: ").arg(ComPortName)
                : QStringLiteral("%1 (%2): ").arg(ComPortName, CommDriver->devicePath());
        return {where + link, where + CommDriver->lastShownReason()};
    }
    const std::vector<RecordedExchange>& exchanges = m_record.current().exchanges;
    if (exchanges.empty() || exchanges.back().outcome == RecordedExchange::Outcome::Replied)
        return {};
    QByteArray command = exchanges.back().command;
    while (command.endsWith('\r') || command.endsWith('\0'))
        command.chop(1);
    const QString where = QStringLiteral("%1: %2: ").arg(ComPortName, QString::fromLatin1(command));
    const Said reply = replyReason(exchanges.back());
    return {where + reply.english, where + reply.shown};
}
