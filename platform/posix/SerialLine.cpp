#include "platform/SerialLine.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <QFileInfo>

// QSerialPort sets IGNPAR, so the kernel drops a byte with a framing or parity error and a
// reply comes up short; without it such a byte is delivered (as NUL).
bool passEveryByte(qintptr handle) {
    const int fd = int(handle);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    tio.c_iflag &= ~tcflag_t(IGNPAR);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

void endExclusiveMode(qintptr handle) {
    ::ioctl(int(handle), TIOCNXCL);
}

bool deviceGone(const QString& device) {
    return !QFileInfo::exists(device);
}
