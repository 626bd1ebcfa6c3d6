// On Windows the exclusive open (share mode 0, platform/windows/SerialDevice.cpp) is the claim
// every program respects. Beside it the claim holds a named mutex for the port while connected,
// so that the record can tell a port in use by a run of the tool (deviceInUse) without opening
// the port, which would move its modem lines.
#include "platform/PortClaim.h"

#include "platform/windows/Errors.h"
#include "platform/windows/PortNames.h"

struct PortClaim::Private {
    HANDLE marker = nullptr;
    QString reason;
    QString openPath;
};

PortClaim::PortClaim() : d(std::make_unique<Private>()) {}

PortClaim::~PortClaim() {
    release();
}

bool PortClaim::take(const QString& device, const QStringList&) {
    release();
    d->reason.clear();
    d->openPath = device;
    const std::wstring name = portMarkerName(device);
    if (!name.empty())
        d->marker = CreateMutexW(nullptr, FALSE, name.c_str());
    return true;
}

void PortClaim::release() {
    if (d->marker)
        CloseHandle(d->marker);
    d->marker = nullptr;
}

bool PortClaim::hungUp() const {
    return false;
}

QString PortClaim::reason() const {
    return d->reason;
}

QString PortClaim::openPath() const {
    return d->openPath;
}

QString PortClaim::notice() const {
    return {};
}

bool PortClaim::pseudoTerminal() const {
    return false;
}
