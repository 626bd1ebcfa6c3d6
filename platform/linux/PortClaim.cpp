#include "platform/PortClaim.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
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
#include <cstdlib>
#include <cstring>

#include "platform/Language.h"
#include "platform/cpdrv/PortMap.h"

#include "platform/SystemError.h"
#include "platform/linux/LockFiles.h"
#include "platform/rtl/SysUtils.h"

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
Said permissionText(const QByteArray& path) {
    struct stat st {};
    const group* owner =
        ::stat(path.constData(), &st) == 0 && st.st_gid != 0 ? ::getgrgid(st.st_gid) : nullptr;
    const QString name = owner ? QString::fromLocal8Bit(owner->gr_name) : QStringLiteral("dialout");
    return Said::translate("PortClaim",
                           "%1 (add the user to the %2 group: sudo usermod -aG %2 $USER, then "
                           "log in again)")
        .arg(systemError(EACCES), name);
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

// Pseudo-terminal devices: the Unix 98 slaves (majors 136 to 143) and the old BSD ones (3).
bool isPseudoTerminal(dev_t rdev) {
    return (major(rdev) >= 136 && major(rdev) <= 143) || major(rdev) == 3;
}

// The links in dir that lead to the character device rdev, whose file name is base. Only a link
// whose target ends in that name is followed (udev's point straight at the device): a folder
// full of links that lead elsewhere or nowhere costs one read of each link, no path lookup.
void linksTo(const QString& dir, dev_t rdev, const QByteArray& base, QStringList* names) {
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return;
    char target[PATH_MAX];
    while (const dirent* entry = ::readdir(d)) {
        if (entry->d_name[0] == '.' || (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN))
            continue;
        const ssize_t length = ::readlinkat(::dirfd(d), entry->d_name, target, sizeof target);
        if (length <= 0 || length >= ssize_t(sizeof target))
            continue;
        const QByteArrayView text(target, length);
        if (!text.endsWith(base) ||
            (text.size() > base.size() && text[text.size() - base.size() - 1] != '/'))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), entry->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == rdev)
            *names << dir + QLatin1Char('/') + QFile::decodeName(entry->d_name);
    }
    ::closedir(d);
}

enum class TakeOver { Done, Live, NoProcess, NotPermitted };

// Removes the dead lock file at path without ever removing a live one another program put there
// after it was read: whatever is at path now is moved aside under a name of our own, read again
// there, and only removed when it still names no living process; a live one goes back.
TakeOver takeOver(const QString& path, qint64* pid, int* error) {
    const QByteArray name = QFile::encodeName(path);
    const QByteArray aside = QFile::encodeName(
        QFileInfo(path).path() + QStringLiteral("/.qm7-cal-takeover.%1").arg(::getpid()));
    if (::rename(name.constData(), aside.constData()) != 0) {
        *error = errno;
        if (*error == ENOENT)
            return TakeOver::Done;
        // Not ours to move: perhaps a live program's lock written meanwhile; read it again.
        *pid = lockFilePid(lockFileBytes(path));
        if (*pid == 0)
            return TakeOver::NoProcess;
        return processAlive(*pid) ? TakeOver::Live : TakeOver::NotPermitted;
    }
    const QByteArray bytes = lockFileBytes(QFile::decodeName(aside));
    *pid = lockFilePid(bytes);
    if (*pid != 0 && !processAlive(*pid)) {
        ::unlink(aside.constData());
        return TakeOver::Done;
    }
    // Put back what another program wrote meanwhile, unless yet another one took the name.
    if (::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) != 0)
        ::unlink(aside.constData());
    return *pid == 0 ? TakeOver::NoProcess : TakeOver::Live;
}

}  // namespace

qint64 lockFilePid(const QByteArray& bytes) {
    // The binary form first: its high bytes are NULs (process ids stay below 2^24), which no text
    // form holds, while its low bytes may read as a digit and a blank (2358 is "6\t\0\0").
    if (bytes.size() == 4 && bytes.contains('\0')) {
        qint32 binary = 0;
        std::memcpy(&binary, bytes.constData(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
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
    return 0;
}

QStringList deviceNames(const QString& device, const QStringList& links) {
    QStringList names = links;
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const QString canonical = QFileInfo(device).canonicalFilePath();
        const QByteArray base =
            QFile::encodeName(QFileInfo(canonical.isEmpty() ? device : canonical).fileName());
        linksTo(serialByIdDir(), st.st_rdev, base, &names);
        linksTo(serialByPathDir(), st.st_rdev, base, &names);
    }
    names << device;
    names.removeDuplicates();
    return names;
}

QStringList lockFilePaths(const QString& device, const QStringList& links) {
    // minicom and the serial library name the file after the path below /dev with '/' as '_',
    // cu and lockdev after the base name, some after major and minor numbers.
    QStringList names = {libraryName(device)};
    for (const QString& name : deviceNames(device, links))
        names << libraryName(name) << QStringLiteral("LCK..") + QFileInfo(name).fileName();
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) == 0 && S_ISCHR(st.st_mode))
        names << QString::asprintf("LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));
    names.removeDuplicates();

    QStringList paths;
    const QString library = libraryLockFilePath(device);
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

QString libraryLockFilePath(const QString& device) {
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

bool processAlive(qint64 pid) {
    return pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QList<qint64> deviceHolders(unsigned long long rdev) {
    QList<qint64> holders;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return holders;
    const qint64 self = ::getpid();
    while (const dirent* process = ::readdir(proc)) {
        char* end = nullptr;
        const qint64 pid = std::strtoll(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const QByteArray fdDir = QByteArray("/proc/") + process->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.constData());
        if (!fds)
            continue;
        while (const dirent* fd = ::readdir(fds)) {
            struct stat st {};
            if (fd->d_name[0] != '.' && ::fstatat(::dirfd(fds), fd->d_name, &st, 0) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                holders << pid;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return holders;
}

// The exclusive mode outlives its holder on a pseudo-terminal; it is stale when no other process
// has the device open, which only root can see of every process.
static bool staleExclusiveMode(unsigned long long rdev, Said* holder) {
    const QList<qint64> holders = deviceHolders(rdev);
    *holder = holders.isEmpty() ? Said::translate("PortClaim", "another program")
                                : Said::translate("PortClaim", "process %1").arg(holders.first());
    return holders.isEmpty() && ::geteuid() == 0;
}

// What a claim holds: the descriptor that carries the flock, and what the last take found.
struct PortClaim::Private {
    int fd = -1;
    bool pseudoTerminal = false;
    Said reason;
    QString notice;
    QString openPath;
    QString privateDir;  // holds the private link, removed at release

    bool refuse(const Said& why);
    bool linkPrivately(const QString& device);
    void release();
};

PortClaim::PortClaim() : d(std::make_unique<Private>()) {}

PortClaim::~PortClaim() {
    release();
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
    return d->notice;
}

bool PortClaim::pseudoTerminal() const {
    return d->pseudoTerminal;
}

bool PortClaim::take(const QString& device, const QStringList& links) {
    d->release();
    d->reason = {};
    d->notice.clear();
    d->openPath = device;
    const QByteArray path = QFile::encodeName(device);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return d->refuse(systemError(errno));
    d->pseudoTerminal = S_ISCHR(st.st_mode) && isPseudoTerminal(st.st_rdev);

    // Lock files are read before the device is opened: opening a port can move its modem
    // lines under the program that holds it.
    const QString library = libraryLockFilePath(device);
    Said stale;
    for (const QString& lock : lockFilePaths(device, links)) {
        struct stat present {};
        if (::lstat(QFile::encodeName(lock).constData(), &present) != 0)
            continue;
        qint64 pid = lockFilePid(lockFileBytes(lock));
        if (pid != 0 && !processAlive(pid) && lock == library) {
            // A dead program's lock, where the serial library would not recognise it as such.
            int error = 0;
            switch (takeOver(lock, &pid, &error)) {
                case TakeOver::Done:
                    continue;
                case TakeOver::NotPermitted:
                    stale = Said::translate("PortClaim",
                                            "stale lock file %1 (process %2, gone) could not be "
                                            "replaced: %3; an administrator may remove it")
                                .arg(lock, pid, systemError(error));
                    continue;
                case TakeOver::Live:
                case TakeOver::NoProcess:
                    break;
            }
        }
        if (pid == 0)
            return d->refuse(Said::translate("PortClaim",
                                             "held by another program (lock file %1 names no "
                                             "process)")
                                 .arg(lock));
        if (processAlive(pid))
            return d->refuse(
                Said::translate("PortClaim", "held by process %1 (lock file %2)").arg(pid, lock));
    }

    d->fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d->fd < 0) {
        const int error = errno;
        if (error == EACCES)
            return d->refuse(permissionText(path));
        if (error == EBUSY) {
            const QList<qint64> holders = deviceHolders(st.st_rdev);
            if (holders.isEmpty())
                return d->refuse(
                    Said::translate("PortClaim", "%1 (held by another program in exclusive mode)")
                        .arg(systemError(error)));
            return d->refuse(
                Said::translate("PortClaim", "%1 (held by process %2 in exclusive mode)")
                    .arg(systemError(error), holders.first()));
        }
        return d->refuse(systemError(error));
    }
    if (!::isatty(d->fd))
        return d->refuse(Said::translate("PortClaim", "not a serial device"));
    // Root may open a device in exclusive mode; only asking tells.
    int exclusive = 0;
    if (::ioctl(d->fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        Said holder;
        if (!staleExclusiveMode(st.st_rdev, &holder))
            return d->refuse(Said::translate("PortClaim", "held by %1 in exclusive mode (TIOCEXCL)")
                                 .arg(holder));
        ::ioctl(d->fd, TIOCNXCL);
    }
    if (::flock(d->fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            return d->refuse(Said::translate("PortClaim", "held by another program (flock)"));
        return d->refuse(systemError(error));
    }
    if (!stale.isEmpty()) {
        // The serial library would refuse at the stale file; it opens the device through a name
        // of ours and the flock (with the exclusive mode on a real port) keeps others out.
        if (!d->linkPrivately(device))
            return d->refuse(stale);
        d->notice = Said::translate("PortClaim", "%1; the port is held by flock meanwhile")
                        .arg(stale)
                        .shown;
    }
    return true;
}

bool PortClaim::Private::linkPrivately(const QString& device) {
    QByteArray dir = QFile::encodeName(QDir::tempPath() + QStringLiteral("/qm7-cal-XXXXXX"));
    if (!::mkdtemp(dir.data()))
        return false;
    privateDir = QFile::decodeName(dir);
    openPath = privateDir + QLatin1Char('/') + QFileInfo(device).fileName();
    return ::symlink(QFile::encodeName(device).constData(),
                     QFile::encodeName(openPath).constData()) == 0;
}

bool PortClaim::hungUp() const {
    pollfd line{d->fd, 0, 0};
    return d->fd >= 0 && ::poll(&line, 1, 0) == 1 && (line.revents & POLLHUP);
}

void PortClaim::release() {
    d->release();
}

void PortClaim::Private::release() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!privateDir.isEmpty()) {
        ::unlink(QFile::encodeName(openPath).constData());
        ::rmdir(QFile::encodeName(privateDir).constData());
        privateDir.clear();
    }
}

bool PortClaim::Private::refuse(const Said& why) {
    release();
    reason = why;
    return false;
}
