#include "platform/cpdrv/CPDrv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>

#include "platform/cpdrv/PortMap.h"

namespace {

constexpr qint32 kRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

TCommPortDriver::TCommPortDriver(QObject* owner) : QObject(owner), m_port(this) {
    m_wakeUp.setSingleShot(true);
    m_wakeUp.setTimerType(Qt::PreciseTimer);
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        // A pseudo-terminal has no modem lines; a time-out is ours to judge. Anything else on
        // an open port means the line is gone.
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError ||
            e == QSerialPort::UnsupportedOperationError || !m_port.isOpen())
            return;
        lineLost();
    });
}

TCommPortDriver::~TCommPortDriver() {
    Disconnect();
}

void TCommPortDriver::setPort(int port) {
    if (!m_port.isOpen())
        m_portNumber = port;
}

bool TCommPortDriver::Connected() const {
    return m_port.isOpen() && !m_closed;
}

bool TCommPortDriver::Connect() {
    m_closed = false;
    if (m_port.isOpen())
        return true;
    m_port.clearError();
    m_port.setPortName(PortDevicePath(m_portNumber));
    m_port.setBaudRate(kRates[m_baudRate]);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // Opening takes the lock file and TIOCEXCL, so a second program (root too) is refused.
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    m_port.setDataTerminalReady(true);
    m_port.setRequestToSend(true);
    // Bounded like a driver's input queue: a device flooding the line cannot grow our memory.
    m_port.setReadBufferSize(InBufSize);
    if (!discard(QSerialPort::AllDirections)) {
        closeDevice();
        return false;
    }
    return true;
}

bool TCommPortDriver::discard(QSerialPort::Directions directions) {
    const bool cleared = m_port.clear(directions);
    if (directions & QSerialPort::Input) {
        // A full input queue pauses QSerialPort's reading, and clearing does not resume it; a
        // read from the now empty queue does, and takes nothing.
        char unused;
        m_port.read(&unused, 1);
    }
    return cleared;
}

void TCommPortDriver::Disconnect() {
    m_closed = true;
    closeDevice();
}

void TCommPortDriver::closeDevice() {
    m_wakeUp.stop();
    if (m_port.isOpen())
        m_port.close();
}

void TCommPortDriver::lineLost() {
    // Called from inside QSerialPort: mark the line dead now, close once its call has returned.
    // Closing at once stops the stream of errors a hung-up device would otherwise produce.
    m_closed = true;
    QMetaObject::invokeMethod(this, &TCommPortDriver::closeDevice, Qt::QueuedConnection);
}

bool TCommPortDriver::FlushBuffers(bool inBuf, bool outBuf) {
    if (!Connected())
        return false;
    QSerialPort::Directions directions;
    if (inBuf)
        directions |= QSerialPort::Input;
    if (outBuf)
        directions |= QSerialPort::Output;
    return discard(directions);
}

bool TCommPortDriver::SendZString(const char* text) {
    if (!Connected())
        return false;
    const qint64 length = qint64(std::strlen(text));
    if (m_port.write(text, length) != length)
        return false;
    // Push the bytes to the driver now, without handling window events; give up after
    // OutputTimeout without progress.
    while (Connected() && m_port.bytesToWrite() > 0) {
        if (!m_port.waitForBytesWritten(int(OutputTimeout.count())))
            break;
    }
    return Connected() && m_port.bytesToWrite() == 0;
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
            if (m_port.waitForReadyRead(0) && m_port.bytesAvailable() >= remaining)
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
