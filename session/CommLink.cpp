// The serial link: port set-up and the two exchange primitives.
#include "platform/cpdrv/PortMap.h"
#include "session/UnitSession.h"

#include <QFileInfo>

void UnitSession::SetCommPortNum(int port) {
    CommDriver->setPort(port);
    ComPortName = QStringLiteral("COM%1").arg(CommDriver->Port());
    // Resolved now: a device that goes away later still shows in the record as it was; a
    // dangling link shows its target, as standard error does.
    const QString dangling = danglingPortLink(CommDriver->Port());
    notePort(ComPortName, dangling.isEmpty() ? portDevicePath(CommDriver->Port())
                                             : QFileInfo(dangling).symLinkTarget());
}

void UnitSession::setCommPortDevice(const QString& path) {
    CommDriver->setDevice(path);
    ComPortName = path;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    notePort(ComPortName, canonical.isEmpty() ? path : canonical);
}

void UnitSession::SetCommPortBaudRate() {
    CommDriver->setBaudRate(TCommPortDriver::br38400);
    ComBaudName = QStringLiteral("38.4k baud");
}

void UnitSession::CommPort_Close() {
    if (!CommDriver)
        return;
    CommDriver->Disconnect();
    delete CommDriver;
    CommDriver = nullptr;
}

// Sends the command with its CR after discarding whatever is queued in either direction, so
// that late or unasked bytes are never taken for this command's reply. The CR goes onto the
// caller's buffer, which (as every QByteArray) stays NUL-terminated behind it.
static bool sendCommand(TCommPortDriver& driver, QByteArray& command) {
    command.append('\r');
    driver.FlushBuffers(true, true);
    return driver.SendZString(command.constData());
}

bool UnitSession::exchange(QByteArray& command, QByteArray& received,
                           std::chrono::milliseconds timeout) {
    using Line = RecordedExchange::Outcome;
    const bool sent = CommDriver && sendCommand(*CommDriver, command);
    const int count = int(received.size());
    const bool replied =
        sent && CommDriver->ReadData_inTime(received.data(), count, int(timeout.count())) == count;
    const Line outcome = replied                   ? Line::Replied
                         : !sent                   ? Line::NotSent
                         : CommDriver->Connected() ? Line::NoReply
                                                   : Line::LineClosed;
    // A reply that came short is kept as far as it came.
    const QByteArray got = replied                    ? received
                           : outcome == Line::NoReply ? CommDriver->PeekInput(count)
                                                      : QByteArray();
    noteExchange({command, outcome, got, timeout, count});
    return replied;
}

QString UnitSession::linkFailureReason() const {
    return CommDriver ? CommDriver->lastReason() : QString();
}

bool UnitSession::SendCommand_Reply(QByteArray& command, QByteArray& reply, int n,
                                    std::chrono::milliseconds timeout) {
    QByteArray received(n + 1, '\0');
    if (!exchange(command, received, timeout))
        return false;
    received.chop(1);  // the terminator, whatever its value
    reply = received;
    return true;
}

bool UnitSession::SendCommand_Check(QByteArray& command, QByteArray& expected,
                                    std::chrono::milliseconds timeout) {
    const int m = int(expected.size());
    QByteArray received(m + 1, '\0');
    if (!exchange(command, received, timeout)) {
        expected.clear();
        return false;
    }
    // The terminator is not examined; the text ends at the first NUL the unit sent.
    received[m] = '\0';
    const QByteArray text(received.constData());
    if (text == expected)
        return true;
    expected = text;
    return false;
}

bool UnitSession::query(const Qm7::UnitCommand& unitCommand, QByteArray& reply) {
    QByteArray command(unitCommand.text);
    return SendCommand_Reply(command, reply, unitCommand.replyLength, unitCommand.timeout);
}

bool UnitSession::order(const Qm7::UnitCommand& unitCommand, const QByteArray& argument,
                        QByteArray& answer) {
    QByteArray command = QByteArray(unitCommand.text) + argument;
    answer = Qm7::kOk;
    // Announced only where it can go out: a closed line sends nothing.
    if (unitCommand.changesUnit && CommDriver && CommDriver->Connected())
        aboutToSend(command + '\r');
    return SendCommand_Check(command, answer, unitCommand.timeout);
}
