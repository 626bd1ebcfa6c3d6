// The serial line on Qt's serial port, where its back end works (Linux).
#include <QSerialPort>
#include <QSerialPortInfo>

#include "platform/SerialDevice.h"

struct SerialDevice::Private {
    QSerialPort* port = nullptr;
};

SerialDevice::SerialDevice(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {
    d->port = new QSerialPort(this);
    connect(d->port, &QSerialPort::readyRead, this, &SerialDevice::readyRead);
    connect(d->port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        // A pseudo-terminal has no modem lines; a time-out is ours to judge. Anything else on
        // an open port means the line is gone.
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError ||
            e == QSerialPort::UnsupportedOperationError || !d->port->isOpen())
            return;
        emit lost();
    });
}

SerialDevice::~SerialDevice() {
    close();
}

bool SerialDevice::open(const QString& path, qint32 baudRate, qint64 inputLimit) {
    QSerialPort& port = *d->port;
    port.clearError();
    port.setPortName(path);
    port.setBaudRate(baudRate);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // Opening writes the library's lock file and sets TIOCEXCL.
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.setDataTerminalReady(true);
    port.setRequestToSend(true);
    // Bounded like a driver's input queue: a device flooding the line cannot grow our memory.
    port.setReadBufferSize(inputLimit);
    return true;
}

bool SerialDevice::isOpen() const {
    return d->port->isOpen();
}

void SerialDevice::close() {
    if (d->port->isOpen())
        d->port->close();
}

QString SerialDevice::errorString() const {
    return d->port->errorString();
}

qintptr SerialDevice::handle() const {
    return d->port->handle();
}

bool SerialDevice::clear(bool input, bool output) {
    QSerialPort::Directions directions;
    if (input)
        directions |= QSerialPort::Input;
    if (output)
        directions |= QSerialPort::Output;
    const bool cleared = d->port->clear(directions);
    if (input) {
        // A full input queue pauses QSerialPort's reading, and clearing does not resume it; a
        // read from the now empty queue does, and takes nothing.
        char unused;
        d->port->read(&unused, 1);
    }
    return cleared;
}

bool SerialDevice::writeAll(const char* data, qint64 size,
                            std::chrono::milliseconds progressTimeout) {
    QSerialPort& port = *d->port;
    if (port.write(data, size) != size)
        return false;
    // Push the bytes to the driver now, without handling window events.
    while (port.isOpen() && port.bytesToWrite() > 0) {
        if (!port.waitForBytesWritten(int(progressTimeout.count())))
            break;
    }
    return port.isOpen() && port.bytesToWrite() == 0;
}

qint64 SerialDevice::bytesAvailable() const {
    return d->port->bytesAvailable();
}

qint64 SerialDevice::read(char* data, qint64 size) {
    return d->port->read(data, size);
}

QByteArray SerialDevice::peek(qint64 size) const {
    return d->port->isOpen() ? d->port->peek(size) : QByteArray();
}

bool SerialDevice::takeWaiting() {
    return d->port->waitForReadyRead(0);
}

QList<SerialDeviceInfo> availableSerialDevices() {
    QList<SerialDeviceInfo> devices;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        SerialDeviceInfo info;
        info.location = port.systemLocation();
        info.description = port.description();
        info.manufacturer = port.manufacturer();
        info.serialNumber = port.serialNumber();
        if (port.hasVendorIdentifier() && port.hasProductIdentifier()) {
            info.vendorId = port.vendorIdentifier();
            info.productId = port.productIdentifier();
        }
        devices << info;
    }
    return devices;
}
