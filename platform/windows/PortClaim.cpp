// On Windows the exclusive open (share mode 0, platform/windows/SerialDevice.cpp) is the claim
// every program respects. Beside it the claim holds a named mutex for the port while connected:
// another copy of the tool finds the port taken also where the share mode is not enforced (Wine
// lets a second program open a serial port), and the record can tell a port in use by a run
// (deviceInUse) without opening the port, which would move its modem lines.
#include "platform/PortClaim.h"

#include "platform/Language.h"
#include "platform/windows/Errors.h"
#include "platform/windows/PortNames.h"

struct PortClaim::Private {
    HANDLE marker = nullptr;
    Said reason;
    QString openPath;
};

PortClaim::PortClaim() : d(std::make_unique<Private>()) {}

PortClaim::~PortClaim() {
    release();
}

bool PortClaim::take(const QString& device, const QStringList&) {
    release();
    d->reason = {};
    d->openPath = device;
    const std::wstring name = portMarkerName(device);
    if (name.empty())
        return true;
    d->marker = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (d->marker && error == ERROR_ALREADY_EXISTS) {
        release();
        d->reason = Said::translate("PortClaim", "held by another copy of QM7_Cal");
        return false;
    }
    if (!d->marker && error == ERROR_ACCESS_DENIED) {
        d->reason =
            Said::translate("PortClaim", "held by another copy of QM7_Cal (another user's)");
        return false;
    }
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
    return d->reason.english;
}

QString PortClaim::shownReason() const {
    return d->reason.shown;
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
