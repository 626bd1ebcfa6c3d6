#include "platform/SerialLine.h"

#include "platform/windows/Errors.h"
#include "platform/windows/PortNames.h"

// The line is set to deliver a byte with a framing or parity error as it came
// (platform/windows/SerialDevice.cpp): nothing more to do.
bool passEveryByte(qintptr) {
    return true;
}

// Windows keeps no exclusive mode past the handle's close.
void endExclusiveMode(qintptr) {}

bool deviceGone(const QString& device) {
    const QString base = portBaseName(device);
    if (base.isEmpty())
        return false;
    wchar_t target[1024];
    return QueryDosDeviceW(base.toStdWString().c_str(), target, 1024) == 0 &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
}

// A port is opened by its COMn name, which no link can redirect: that name is the device.
QString openedDevice(qintptr) {
    return {};
}
