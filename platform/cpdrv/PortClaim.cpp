#include "platform/cpdrv/PortClaim.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/vcl/SysUtils.h"

namespace {

// The serial library's search order first, then the other places UUCP, lockdev and terminal
// programs use.
const char* const kLockDirs[] = {"/var/lock",
                                 "/etc/locks",
                                 "/var/spool/locks",
                                 "/var/spool/uucp",
                                 "/tmp",
                                 "/var/tmp",
                                 "/var/lock/lockdev",
                                 "/run/lock",
                                 "/var/spool/lock",
                                 "/usr/spool/uucp",
                                 "/usr/spool/locks"};
constexpr int kLibraryDirs = 8;  // of those, the ones the serial library searches

// The serial library's name for a device: its path below /dev with '/' as '_'.
QString libraryName(const QString& device) {
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    return QStringLiteral("LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

// Names the device's group, which serial devices share with the users allowed to open them;
// dialout, where the device belongs to root's group.
QString permissionText(const QByteArray& path) {
    struct stat st {};
    const group* owner =
        ::stat(path.constData(), &st) == 0 && st.st_gid != 0 ? ::getgrgid(st.st_gid) : nullptr;
    const QString name = owner ? QString::fromLocal8Bit(owner->gr_name) : QStringLiteral("dialout");
    return QStringLiteral(
               "%1 (add the user to the %2 group: sudo usermod -aG %2 $USER, then log "
               "in again)")
        .arg(SysErrorMessage(EACCES), name);
}

// The first bytes of a lock file; empty when it is no regular file (a pipe there must not
// stall the window) or cannot be read.
QByteArray lockFileBytes(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    QByteArray bytes(128, '\0');
    const ssize_t got = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                            ? ::read(fd, bytes.data(), size_t(bytes.size()))
                            : -1;
    ::close(fd);
    bytes.resize(got > 0 ? got : 0);
    return bytes;
}

}  // namespace

qint64 LockFilePid(const QByteArray& bytes) {
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t'))
        ++i;
    qint64 pid = 0;
    const qsizetype digits = i;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && pid <= INT_MAX)
        pid = pid * 10 + (bytes[i++] - '0');
    const bool ended = i == bytes.size() || QByteArrayView(" \t\r\n").contains(bytes[i]);
    if (i > digits && ended)
        return pid > 0 && pid <= INT_MAX ? pid : 0;
    if (bytes.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, bytes.constData(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

QStringList LockFilePaths(const QString& device) {
    QStringList names = {libraryName(device),
                         QStringLiteral("LCK..") + QFileInfo(device).fileName()};
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) == 0 && S_ISCHR(st.st_mode))
        names << QString::asprintf("LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));
    names.removeDuplicates();

    QStringList paths;
    const QString library = LibraryLockFilePath(device);
    if (!library.isEmpty())
        paths << library;
    QStringList dirs(std::begin(kLockDirs), std::end(kLockDirs));
    dirs << QDir::tempPath();
    QStringList seenDirs;
    for (const QString& dir : dirs) {
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        if (canonical.isEmpty() || seenDirs.contains(canonical))
            continue;
        seenDirs << canonical;
        for (const QString& name : names) {
            const QString path = dir + QLatin1Char('/') + name;
            if (!paths.contains(path))
                paths << path;
        }
    }
    return paths;
}

QString LibraryLockFilePath(const QString& device) {
    const QString name = libraryName(device);
    QStringList dirs(kLockDirs, kLockDirs + kLibraryDirs);
    dirs << QDir::tempPath();
    for (const QString& dir : dirs) {
        const QByteArray encoded = QFile::encodeName(dir);
        const QString path = dir + QLatin1Char('/') + name;
        if (::access(encoded.constData(), R_OK) == 0 &&
            (QFileInfo::exists(path) || ::access(encoded.constData(), W_OK) == 0))
            return path;
    }
    return {};
}

bool ProcessAlive(qint64 pid) {
    return pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

bool TPortClaim::take(const QString& device) {
    release();
    m_reason.clear();
    const QByteArray path = QFile::encodeName(device);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return refuse(SysErrorMessage(errno));

    // Lock files are read before the device is opened: opening a port can move its modem
    // lines under the program that holds it.
    const QString library = LibraryLockFilePath(device);
    for (const QString& lock : LockFilePaths(device)) {
        if (!QFileInfo(lock).exists() && !QFileInfo(lock).isSymLink())
            continue;
        const qint64 pid = LockFilePid(lockFileBytes(lock));
        if (pid == 0)
            return refuse(QStringLiteral("held by another program (lock file %1 names no process)")
                              .arg(lock));
        if (ProcessAlive(pid))
            return refuse(QStringLiteral("held by process %1 (lock file %2)").arg(pid).arg(lock));
        // A dead program's lock, where the serial library would not recognise it as such.
        if (lock == library)
            QFile::remove(lock);
    }

    m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        if (error == EACCES)
            return refuse(permissionText(path));
        if (error == EBUSY)
            return refuse(SysErrorMessage(error) +
                          QStringLiteral(" (held by another program in exclusive mode)"));
        return refuse(SysErrorMessage(error));
    }
    if (!::isatty(m_fd))
        return refuse(QStringLiteral("not a serial device"));
    // Root may open a device in exclusive mode; only asking tells.
    int exclusive = 0;
    if (::ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        return refuse(QStringLiteral("held by another program in exclusive mode (TIOCEXCL)"));
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            return refuse(QStringLiteral("held by another program (flock)"));
        return refuse(SysErrorMessage(error));
    }
    return true;
}

bool TPortClaim::hungUp() const {
    pollfd line{m_fd, 0, 0};
    return m_fd >= 0 && ::poll(&line, 1, 0) == 1 && (line.revents & POLLHUP);
}

void TPortClaim::release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TPortClaim::refuse(const QString& reason) {
    release();
    m_reason = reason;
    return false;
}
