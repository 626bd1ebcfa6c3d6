// On Windows the exclusive open (share mode 0, platform/windows/SerialDevice.cpp) is the claim
// every program respects. Beside it the claim holds a named mutex for the port while connected:
// another copy of the tool finds the port taken also where the share mode is not enforced (Wine
// lets a second program open a serial port), and the record can tell a port in use by a run
// (deviceInUse) without opening the port, which would move its modem lines.
#include "platform/PortClaim.h"

#include "platform/Language.h"
#include "platform/windows/Errors.h"
#include "platform/windows/PortNames.h"

#include <mutex>
#include <set>

namespace {

std::mutex heldLock;
std::set<std::wstring> held;  // the markers this process holds

}  // namespace

bool markerHeldHere(const std::wstring& name) {
    const std::lock_guard lock(heldLock);
    return held.contains(name);
}

struct PortClaim::Private {
    HANDLE marker = nullptr;
    std::wstring markerName;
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
    {
        // Noted first: the record's look at how the last run ended may ask at any moment.
        const std::lock_guard lock(heldLock);
        held.insert(name);
    }
    d->marker = CreateMutexW(nullptr, FALSE, name.c_str());
    d->markerName = name;
    const DWORD error = GetLastError();
    if (d->marker && error == ERROR_ALREADY_EXISTS) {
        release();
        d->reason = Said::translate("PortClaim", "held by another copy of QM7_Cal");
        return false;
    }
    if (!d->marker && error == ERROR_ACCESS_DENIED) {
        release();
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
    if (!d->markerName.empty()) {
        const std::lock_guard lock(heldLock);
        held.erase(d->markerName);
    }
    d->markerName.clear();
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
