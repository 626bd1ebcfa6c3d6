// The serial devices the system knows of, as Qt's serial port lists them.
#include <QSerialPortInfo>

#include "platform/SerialDevice.h"

// Asks the system anew on each call; the list is empty when no port is found.
QList<SerialDeviceInfo> availableSerialDevices() {
    QList<SerialDeviceInfo> devices;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        SerialDeviceInfo info;
        info.location = port.systemLocation();
        info.description = port.description();
        info.manufacturer = port.manufacturer();
        info.serialNumber = port.serialNumber();
        // The two ids are set together or not at all: a port lacking either keeps the defaults of
        // SerialDeviceInfo.
        if (port.hasVendorIdentifier() && port.hasProductIdentifier()) {
            info.vendorId = port.vendorIdentifier();
            info.productId = port.productIdentifier();
        }
        devices << info;
    }
    return devices;
}
