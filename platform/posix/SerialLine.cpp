#include "platform/SerialLine.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <climits>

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

QString openedDevice(qintptr handle) {
    // The kernel's own name of what the descriptor is open on.
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(qint64(handle));
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || length >= ssize_t(sizeof target) || target[0] != '/')
        return {};
    return QFile::decodeName(QByteArray(target, qsizetype(length)));
}
