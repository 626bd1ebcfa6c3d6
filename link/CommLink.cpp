// The window's side of the serial link: port set-up and the two exchange primitives.
#include "mainwindow/QM7_Cal_Main.h"
#include "platform/cpdrv/PortMap.h"

#include <QFileInfo>

void TFormMain::SetCommPortNum() {
    CommDriver->setPort(ComboBox1->currentIndex() + 1);
    ComPortName = QStringLiteral("COM%1").arg(CommDriver->Port());
    // Resolved now: a device that goes away later still shows in the record as it was; a
    // dangling link shows its target, as standard error does.
    const QString dangling = danglingPortLink(CommDriver->Port());
    notePort(ComPortName, dangling.isEmpty() ? portDevicePath(CommDriver->Port())
                                             : QFileInfo(dangling).symLinkTarget());
}

void TFormMain::SetCommPortBaudRate() {
    CommDriver->setBaudRate(TCommPortDriver::br38400);
    ComBaudName = QStringLiteral("38.4k baud");
}

void TFormMain::CommPort_Close() {
    if (!CommDriver)
        return;
    CommDriver->Disconnect();
    delete CommDriver;
    CommDriver = nullptr;
}

// Sends the command with its CR after discarding whatever is queued in either direction, so
// that late or unasked bytes are never taken for this command's reply. The CR goes onto the
// caller's buffer, which (as every QByteArray) stays NUL-terminated behind it.
static bool sendCommand(QByteArray& command) {
    command.append('\r');
    CommDriver->FlushBuffers(true, true);
    return CommDriver->SendZString(command.constData());
}

bool TFormMain::exchange(QByteArray& command, QByteArray& received,
                         std::chrono::milliseconds timeout) {
    using Outcome = RecordedExchange::Outcome;
    const bool sent = sendCommand(command);
    const int count = int(received.size());
    const bool replied =
        sent && CommDriver->ReadData_inTime(received.data(), count, int(timeout.count())) == count;
    const Outcome outcome = replied                   ? Outcome::Replied
                            : !sent                   ? Outcome::NotSent
                            : CommDriver->Connected() ? Outcome::NoReply
                                                      : Outcome::LineClosed;
    // A reply that came short is kept as far as it came.
    const QByteArray got = replied                       ? received
                           : outcome == Outcome::NoReply ? CommDriver->PeekInput(count)
                                                         : QByteArray();
    noteExchange({command, outcome, got, timeout, count});
    return replied;
}

QString TFormMain::linkFailureReason() const {
    return CommDriver ? CommDriver->lastReason() : QString();
}

bool TFormMain::SendCommand_Reply(QByteArray& command, QByteArray& reply, int n,
                                  std::chrono::milliseconds timeout) {
    QByteArray received(n + 1, '\0');
    if (!exchange(command, received, timeout))
        return false;
    received.chop(1);  // the terminator, whatever its value
    reply = received;
    return true;
}

bool TFormMain::SendCommand_Check(QByteArray& command, QByteArray& expected,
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

bool TFormMain::query(const Qm7::UnitCommand& unitCommand, QByteArray& reply) {
    QByteArray command(unitCommand.text);
    return SendCommand_Reply(command, reply, unitCommand.replyLength, unitCommand.timeout);
}

bool TFormMain::order(const Qm7::UnitCommand& unitCommand, const QByteArray& argument,
                      QByteArray& answer) {
    QByteArray command = QByteArray(unitCommand.text) + argument;
    answer = Qm7::kOk;
    // Announced only where it can go out: a closed line sends nothing.
    if (unitCommand.changesUnit && CommDriver && CommDriver->Connected())
        aboutToSend(command + '\r');
    return SendCommand_Check(command, answer, unitCommand.timeout);
}
