// The window's record side: the one place that writes to the record. What an operation did
// comes from m_deeds and its Ending, what went over the line from the link's channel.
#include "mainwindow/RecordFeed.h"

#include <QTimer>
#include <cerrno>

#include "mainwindow/QM7_Cal_Main.h"
#include "platform/vcl/SysUtils.h"

namespace {

// The reason as the tool's boxes say it, with the system's own words behind it.
QString japaneseReason(const AppendResult& failure) {
    if (!failure.link.isEmpty() && failure.error == ELOOP)
        return QStringLiteral("リンクです (所有者 %1)。リンクは辿りません").arg(failure.linkOwner);
    if (!failure.link.isEmpty())
        return QStringLiteral("フォルダ %1 は他のユーザー (%2) のリンクです。辿りません")
            .arg(failure.link, failure.linkOwner);
    QString text;
    switch (failure.error) {
        case ENOSPC:
        case EDQUOT:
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
    return text + QStringLiteral(" (") + SysErrorMessage(failure.error) + u')';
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

}  // namespace

QString recordFailureBox(const AppendResult& failure) {
    return QStringLiteral("記録ファイルに書込めません ...\n%1\n%2")
        .arg(failure.file, japaneseReason(failure));
}

void TFormMain::setUpRecord() {
    m_record.setFailureBox(recordFailureBox);
    QTimer::singleShot(0, this, [this] { m_record.open(); });
}

void TFormMain::setRecordPath(const QString& path) {
    m_record.setPath(path);
}

void TFormMain::setRecordPatience(std::chrono::milliseconds patience) {
    m_record.setPatience(patience);
}

void TFormMain::beginRecord(const QString& operation) {
    m_deeds = {};
    m_recordBox = {};
    m_record.begin(operation);
    // A check forgets the port and unit it replaces, whether or not it finds new ones.
    if (operation == RecordedOperation::kCheck)
        m_record.forgetConnection();
}

void TFormMain::noteExchange(RecordedExchange exchange) {
    m_record.addExchange(std::move(exchange));
}

void TFormMain::notePort(const QString& port, const QString& device) {
    m_record.portSet(port, device);
}

void TFormMain::aboutToSend(const QByteArray& command) {
    fillRow();
    m_record.writeAhead(command);
}

void TFormMain::fillRow() {
    OperationRecord& row = m_record.current();
    row.fsRead = m_deeds.fsRead;
    row.fsEntered = m_deeds.fsEntered;
    row.fsWritten = sentArgument(row.exchanges, Qm7::kWriteFs);
    row.loadEntered = m_deeds.loadEntered;
    row.loadSent = sentArgument(row.exchanges, Qm7::kLoadCal);
    row.status = m_deeds.status;
    if (!m_deeds.model.isNull())
        m_record.unitIdentified(m_deeds.model, m_deeds.version);
}

void TFormMain::useUnit(const QString& unit) {
    m_record.setUnit(unit);
    showLabels();
}

void TFormMain::useReference(const QString& reference) {
    m_record.setReference(reference);
    showLabels();
}

void TFormMain::showLabels() {
    const auto shown = [](const QString& label) {
        return label.isEmpty() ? QStringLiteral("(なし)") : label;
    };
    const QString unit = shown(m_record.unit()), reference = shown(m_record.reference());
    setAccessibleDescription(QStringLiteral("ユニット: %1\n基準荷重: %2").arg(unit, reference));
    // Escaped: a label is the technician's text, never markup.
    setToolTip(QStringLiteral("<p style=\"white-space:pre\">ユニット: %1<br>基準荷重: %2</p>")
                   .arg(unit.toHtmlEscaped(), reference.toHtmlEscaped()));
}

QString TFormMain::recordEnding(const QString& status, const QString& box) {
    if (!status.isNull())
        m_deeds.status = status;
    fillRow();
    OperationRecord& row = m_record.current();
    if (!box.isNull() && Application->ShowsBoxes())
        row.boxes << box;
    row.reason = linkFailureReason();
    return m_record.write();
}

QString TFormMain::failureReason() {
    const QString link = linkFailureReason();
    if (!link.isEmpty())
        return QStringLiteral("%1 (%2): %3").arg(ComPortName, CommDriver->devicePath(), link);
    const std::vector<RecordedExchange>& exchanges = m_record.current().exchanges;
    if (exchanges.empty() || exchanges.back().outcome == RecordedExchange::Outcome::Replied)
        return {};
    QByteArray command = exchanges.back().command;
    while (command.endsWith('\r') || command.endsWith('\0'))
        command.chop(1);
    return QStringLiteral("%1: %2: %3")
        .arg(ComPortName, QString::fromLatin1(command), replyField(exchanges.back()));
}
