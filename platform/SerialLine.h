#pragma once
// What the serial component needs of a serial device beyond what its serial line sets.

#include <QString>
#include <QtGlobal>

// Delivers bytes that arrive with a framing or parity error (as NUL) instead of dropping them,
// so that a damaged reply keeps its length. False when the device refused; errno says why.
bool passEveryByte(qintptr handle);

// Gives up the device's exclusive mode, which a pseudo-terminal would keep after this process
// dies, for as long as its other end lives.
void endExclusiveMode(qintptr handle);

// True when the device is no longer there (a USB adapter pulled).
bool deviceGone(const QString& device);

// The device the open handle is on, as the system names it (not the name it was opened by,
// whatever that has come to mean since); empty where the system cannot tell.
QString openedDevice(qintptr handle);
