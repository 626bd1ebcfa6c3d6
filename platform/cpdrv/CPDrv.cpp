#include "platform/cpdrv/CPDrv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstring>

#include "platform/SerialLine.h"
#include "platform/StandardError.h"
#include "platform/SystemError.h"
#include "platform/cpdrv/PortMap.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr qint32 kRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The name the port is opened by (the port-map link, or the path given) and every link it leads
// through on its way to the device: names another program may have opened the device by.
QStringList linkChain(const QString& path) {
    QStringList links;
    QFileInfo link(path);
    for (int hop = 0; hop < 16 && link.isSymLink(); ++hop) {
        links << link.absoluteFilePath();
        link = QFileInfo(link.absoluteDir(), link.symLinkTarget());
    }
    return links;
}

}  // namespace

TCommPortDriver::TCommPortDriver(QObject* owner) : QObject(owner), m_port(this) {
    m_wakeUp.setSingleShot(true);
    m_wakeUp.setTimerType(Qt::PreciseTimer);
    connect(&m_port, &SerialDevice::lost, this, &TCommPortDriver::lineLost);
}

TCommPortDriver::~TCommPortDriver() {
    Disconnect();
}

void TCommPortDriver::setPort(int port) {
    if (!m_port.isOpen())
        m_portNumber = port;
}

void TCommPortDriver::setDevice(const QString& path) {
    if (!m_port.isOpen())
        m_named = path;
}

QString TCommPortDriver::portName() const {
    return m_named.isEmpty() ? QStringLiteral("COM%1").arg(m_portNumber) : m_named;
}

bool TCommPortDriver::Connected() const {
    return m_port.isOpen() && !m_closed;
}

bool TCommPortDriver::Connect() {
    m_closed = false;
    if (m_port.isOpen())
        return true;
    m_reason = {};
    if (m_named.isEmpty()) {
        m_device = portDevicePath(m_portNumber);
    } else {
        // Looked at before anything opens it: opening a device can do something by itself.
        Said why;
        m_device = namedDevice(m_named, &why);
        if (m_device.isEmpty()) {
            const QString canonical = QFileInfo(m_named).canonicalFilePath();
            m_device = canonical.isEmpty() ? m_named : canonical;
            return refuse(why);
        }
    }
    // Other programs' claims are looked at before the line opens: Qt's serial port would replace
    // a lock file it cannot read and does not see flock or another opener's exclusive mode.
    const QString named = m_named.isEmpty() ? portLinkPath(m_portNumber) : m_named;
    if (!m_claim.take(m_device, linkChain(named)))
        return refuse({m_claim.reason(), m_claim.shownReason()});
    if (!m_claim.notice().isEmpty())
        report(Language::translate("CPDrv", "note"), m_claim.notice());
    // Opening writes our lock file and sets TIOCEXCL (on Windows, opens it exclusively); with
    // the claim's flock, programs of any of the conventions find the port taken.
    if (!m_port.open(m_claim.openPath(), kRates[m_baudRate], InBufSize)) {
        m_claim.release();
        return refuse(systemText(m_port.errorString()));
    }
    // What the line is really on, from the open handle: no name is resolved a second time, so
    // a link replaced meanwhile cannot make the record name another device.
    if (const QString opened = openedDevice(m_port.handle()); !opened.isEmpty())
        m_device = opened;
    // A pseudo-terminal would keep the exclusive mode after we die, for as long as its other end
    // lives, and lock out the next start; the lock file and flock die with us.
    if (m_claim.pseudoTerminal())
        endExclusiveMode(m_port.handle());
    if (!passEveryByte(m_port.handle())) {
        const Said reason = systemError(errno);
        closeDevice();
        return refuse(reason);
    }
    if (!m_port.clear(true, true)) {
        const Said reason = systemText(m_port.errorString());
        closeDevice();
        return refuse(reason);
    }
    return true;
}

bool TCommPortDriver::refuse(Said reason) {
    const QString link = m_named.isEmpty() ? danglingPortLink(m_portNumber) : QString();
    if (!link.isEmpty()) {
        m_device = QFileInfo(link).symLinkTarget();
        reason = Said::translate("CPDrv", "dangling port-map link %1 -> %2").arg(link, m_device);
    }
    m_reason = reason;
    report(Language::translate("CPDrv", "cannot open"), m_reason.shown);
    return false;
}

// One line per failure, as serial tools print them: the port, its device, what and why.
void TCommPortDriver::report(const QString& what, const QString& why) const {
    const QString port = portName();
    // A device named by its own path needs no second mention.
    const QString device = m_device == port ? QString() : QStringLiteral(" (%1)").arg(m_device);
    tellStandardError(QStringLiteral("%1%2: %3: %4").arg(port, device, what, why));
}

void TCommPortDriver::Disconnect() {
    m_closed = true;
    closeDevice();
}

void TCommPortDriver::closeDevice() {
    m_wakeUp.stop();
    m_port.close();
    m_claim.release();
}

void TCommPortDriver::lineLost() {
    if (!m_closed) {
        // Qt's serial port reports a hang-up with whatever errno was left over; say what
        // happened.
        if (deviceGone(m_device))
            m_reason = Said::translate("CPDrv", "device removed");
        else if (m_claim.hungUp())
            m_reason = Said::translate("CPDrv", "hang-up");
        else
            m_reason = systemText(m_port.errorString());
        report(Language::translate("CPDrv", "line lost"), m_reason.shown);
    }
    // Called from inside the serial line: mark the line dead now, close once its call has returned.
    // Closing at once stops the stream of errors a hung-up device would otherwise produce.
    m_closed = true;
    QMetaObject::invokeMethod(this, &TCommPortDriver::closeDevice, Qt::QueuedConnection);
}

bool TCommPortDriver::FlushBuffers(bool inBuf, bool outBuf) {
    if (!Connected())
        return false;
    return m_port.clear(inBuf, outBuf);
}

bool TCommPortDriver::SendZString(const char* text) {
    if (!Connected())
        return false;
    const qint64 length = qint64(std::strlen(text));
    // Pushed to the driver now, without handling window events.
    return m_port.writeAll(text, length, OutputTimeout) && Connected();
}

int TCommPortDriver::ReadData_inTime(char* buffer, int count, int timeoutMs) {
    if (!Connected())
        return 0;
    const std::chrono::nanoseconds timeout = std::chrono::milliseconds(timeoutMs);
    int got = 0;
    QElapsedTimer since;
    since.start();
    while (got < count) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (m_closed)
            break;
        const int remaining = count - got;
        if (m_port.bytesAvailable() >= remaining) {
            if (m_port.read(buffer + got, remaining) != remaining)
                break;
            got += remaining;
            since.restart();
            continue;
        }
        const std::chrono::nanoseconds elapsed(since.nsecsElapsed());
        if (elapsed > timeout) {
            // The window may have kept this turn busy past the deadline: what the driver holds
            // by now counts, even before an event has announced it.
            if (m_port.takeWaiting() && m_port.bytesAvailable() >= remaining)
                continue;
            break;
        }
        waitForEvents(timeout - elapsed);
    }
    return got;
}

void TCommPortDriver::waitForEvents(std::chrono::nanoseconds remaining) {
    // Sleep in the event loop until a window event, serial data or just past the deadline:
    // the window stays responsive and the wait costs no CPU.
    m_wakeUp.start(int(std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count()) +
                   1);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_wakeUp.stop();
}
