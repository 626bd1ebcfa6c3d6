// The serial line on the terminal calls themselves. It keeps the serial library's conventions
// (the lock file where and as Qt's serial port writes it, flocked, and the exclusive mode) but
// does not make the lock file durable: a lock file names a live process, and none survives the
// reboot that a lost write would need, so a sync on every open bought nothing and cost more than
// a connection check's exchanges.
#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QSysInfo>
#include <cerrno>
#include <climits>

#include "platform/linux/LockFiles.h"
#include "platform/rtl/SysUtils.h"

namespace {

speed_t speedOf(qint32 rate) {
    switch (rate) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

// What the serial library writes into its lock file: process id, program, host, machine and
// boot, one a line, so that any reader of that format finds the same.
QByteArray lockFileText() {
    char exe[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    QByteArray program = length > 0 ? QByteArray(exe, length) : QByteArray();
    if (program.endsWith(" (deleted)"))
        program.chop(10);
    return QByteArray::number(qint64(::getpid())) + '\n' +
           QFileInfo(QFile::decodeName(program)).fileName().toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
           QSysInfo::bootUniqueId() + '\n';
}

}  // namespace

struct SerialDevice::Private {
    int fd = -1;
    int lockFd = -1;
    QByteArray lockPath;
    termios before{};  // put back at close, as the serial library did
    bool restore = false;
    QSocketNotifier* notifier = nullptr;
    QByteArray input;
    qint64 inputLimit = 0;
    bool gone = false;  // the line was lost: nothing more is read
    QString error;

    bool lock(const QString& path);
    void unlock();
};

bool SerialDevice::Private::lock(const QString& path) {
    const QString where = libraryLockFilePath(path);
    if (where.isEmpty()) {
        error = QStringLiteral("Permission error while creating lock file");
        return false;
    }
    lockPath = QFile::encodeName(where);
    lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (lockFd < 0) {
        error = QStringLiteral("Permission error while locking the device");
        return false;
    }
    ::flock(lockFd, LOCK_EX | LOCK_NB);
    const QByteArray text = lockFileText();
    if (::write(lockFd, text.constData(), size_t(text.size())) != ssize_t(text.size())) {
        error = QStringLiteral("Permission error while locking the device");
        unlock();
        return false;
    }
    return true;
}

void SerialDevice::Private::unlock() {
    if (lockFd < 0)
        return;
    ::close(lockFd);
    lockFd = -1;
    ::unlink(lockPath.constData());
}

SerialDevice::SerialDevice(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

SerialDevice::~SerialDevice() {
    close();
}

bool SerialDevice::open(const QString& path, qint32 baudRate, qint64 inputLimit) {
    close();
    d->error.clear();
    if (!d->lock(path))
        return false;
    d->fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d->fd < 0) {
        d->error = SysErrorMessage(errno);
        d->unlock();
        return false;
    }
    ::ioctl(d->fd, TIOCEXCL);
    termios tio{};
    if (::tcgetattr(d->fd, &tio) != 0) {
        d->error = SysErrorMessage(errno);
        close();
        return false;
    }
    d->before = tio;
    d->restore = true;
    // Raw 8N1, no flow control, the modem lines' state ignored; reads never wait.
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~tcflag_t(PARENB | CSTOPB | CRTSCTS);
    tio.c_iflag &= ~tcflag_t(PARMRK | INPCK | IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speedOf(baudRate);
    if (speed == B0 || ::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(d->fd, TCSANOW, &tio) != 0) {
        d->error = SysErrorMessage(speed == B0 ? EINVAL : errno);
        close();
        return false;
    }
    // A device without modem lines (a pseudo-terminal) refuses; no error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(d->fd, TIOCMBIS, &lines);
    d->inputLimit = inputLimit;
    d->gone = false;
    d->notifier = new QSocketNotifier(qintptr(d->fd), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] { takeWaiting(); });
    return true;
}

bool SerialDevice::isOpen() const {
    return d->fd >= 0;
}

void SerialDevice::close() {
    if (d->fd >= 0) {
        delete d->notifier;
        d->notifier = nullptr;
        if (d->restore)
            ::tcsetattr(d->fd, TCSANOW, &d->before);
        ::ioctl(d->fd, TIOCNXCL);
        ::close(d->fd);
        d->fd = -1;
    }
    d->restore = false;
    d->input.clear();
    d->unlock();
}

QString SerialDevice::errorString() const {
    return d->error;
}

qintptr SerialDevice::handle() const {
    return d->fd;
}

bool SerialDevice::clear(bool input, bool output) {
    if (d->fd < 0)
        return false;
    const int queues = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    const bool cleared = (!input && !output) || ::tcflush(d->fd, queues) == 0;
    if (!cleared)
        d->error = SysErrorMessage(errno);
    if (input) {
        d->input.clear();
        d->notifier->setEnabled(!d->gone);  // a full queue had paused the reading
    }
    return cleared;
}

bool SerialDevice::writeAll(const char* data, qint64 size,
                            std::chrono::milliseconds progressTimeout) {
    while (d->fd >= 0 && size > 0) {
        const ssize_t written = ::write(d->fd, data, size_t(size));
        if (written > 0) {
            data += written;
            size -= written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN) {
            d->error = SysErrorMessage(errno);
            emit lost();
            return false;
        }
        // The driver's queue is full: wait for room, not for ever.
        pollfd line{d->fd, POLLOUT, 0};
        if (::poll(&line, 1, int(progressTimeout.count())) <= 0)
            return false;
    }
    return d->fd >= 0 && size == 0;
}

qint64 SerialDevice::bytesAvailable() const {
    return d->input.size();
}

qint64 SerialDevice::read(char* data, qint64 size) {
    const qint64 taken = std::min<qint64>(size, d->input.size());
    std::copy_n(d->input.constData(), taken, data);
    d->input.remove(0, qsizetype(taken));
    if (d->notifier && taken > 0)
        d->notifier->setEnabled(!d->gone);
    return taken;
}

QByteArray SerialDevice::peek(qint64 size) const {
    return d->input.left(qsizetype(size));
}

bool SerialDevice::takeWaiting() {
    if (d->fd < 0 || d->gone)
        return false;
    const qint64 room = d->inputLimit - d->input.size();
    if (room <= 0) {
        // Bounded like a driver's input queue: what floods the line waits in the driver.
        d->notifier->setEnabled(false);
        return false;
    }
    // With no minimum count a read answers 0 both when nothing waits and after a hang-up; only
    // a line that polls readable tells them apart.
    pollfd line{d->fd, POLLIN, 0};
    if (::poll(&line, 1, 0) != 1)
        return false;
    const qsizetype had = d->input.size();
    d->input.resize(had + qsizetype(room));
    const ssize_t got = ::read(d->fd, d->input.data() + had, size_t(room));
    const int error = errno;
    d->input.resize(had + qsizetype(std::max<ssize_t>(got, 0)));
    if (got > 0) {
        emit readyRead();
        return true;
    }
    if (got < 0 && (error == EINTR || error == EAGAIN))
        return false;
    // Readable yet nothing, or a failed read: the line is gone (a hang-up, the device removed).
    d->error = SysErrorMessage(got == 0 ? EIO : error);
    d->gone = true;
    d->notifier->setEnabled(false);
    emit lost();
    return false;
}
