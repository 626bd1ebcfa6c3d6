// Devices named by their path: what a path leads to, whose it is, and whether it is a terminal.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <climits>

#include "platform/Language.h"
#include "platform/SystemError.h"
#include "platform/cpdrv/PortMap.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The kernel refuses a path through more links than this (ELOOP); so do we.
constexpr int kMaxLinks = 40;

QString ownerName(uid_t uid) {
    const passwd* user = ::getpwuid(uid);
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(uid);
}

bool ownedByUserOrRoot(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Why what is at device is no serial device, for anything but a character device.
Said notADevice(const QString& device, const struct stat& st) {
    const char* text = nullptr;
    if (S_ISDIR(st.st_mode))
        text = QT_TRANSLATE_NOOP("DevicePath", "%1 is a folder, not a serial device");
    else if (S_ISFIFO(st.st_mode))
        text = QT_TRANSLATE_NOOP("DevicePath", "%1 is a FIFO, not a serial device");
    else if (S_ISREG(st.st_mode))
        text = QT_TRANSLATE_NOOP("DevicePath", "%1 is a regular file, not a serial device");
    else if (S_ISSOCK(st.st_mode))
        text = QT_TRANSLATE_NOOP("DevicePath", "%1 is a socket, not a serial device");
    else if (S_ISBLK(st.st_mode))
        text = QT_TRANSLATE_NOOP("DevicePath", "%1 is a block device, not a serial device");
    else
        text = QT_TRANSLATE_NOOP("DevicePath", "%1 is not a serial device");
    return Said::translate("DevicePath", text).arg(device);
}

// The drivers of /proc/tty/drivers that serve terminals a unit can be on: every one but the
// pseudo-terminals' masters, which open a new terminal rather than being one.
bool servedByTerminalDriver(dev_t rdev, bool* known) {
    QFile drivers(QStringLiteral("/proc/tty/drivers"));
    *known = drivers.open(QIODevice::ReadOnly);
    if (!*known)
        return false;
    const unsigned want = major(rdev), minorNumber = minor(rdev);
    // /dev/ptmx, the pseudo-terminals' multiplexer.
    if (want == 5 && minorNumber == 2)
        return false;
    for (const QByteArray& line : drivers.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || fields[4] == "pty:master")
            continue;
        bool ok = false;
        if (fields[2].toUInt(&ok) != want || !ok)
            continue;
        const QList<QByteArray> range = fields[3].split('-');
        const unsigned low = range.first().toUInt();
        const unsigned high = range.last().toUInt();
        if (minorNumber >= low && minorNumber <= high)
            return true;
    }
    return false;
}

}  // namespace

bool isTerminalDevice(const QString& device, Said* why, bool* characterDevice) {
    if (characterDevice)
        *characterDevice = false;
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0) {
        const Said system = systemError(errno);
        *why = Said::plain(device + QStringLiteral(": ")) + system;
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        *why = notADevice(device, st);
        return false;
    }
    bool known = false;
    if (servedByTerminalDriver(st.st_rdev, &known))
        return true;
    if (characterDevice)
        *characterDevice = true;
    *why = known ? Said::translate(
                       "DevicePath",
                       "%1 is a character device (%2:%3) but no terminal, so no serial port")
                       .arg(device, major(st.st_rdev), minor(st.st_rdev))
                 : Said::translate(
                       "DevicePath",
                       "cannot tell whether %1 is a terminal: /proc/tty/drivers cannot be read")
                       .arg(device);
    return false;
}

QString namedDevice(const QString& path, Said* why) {
    // Resolved as the kernel would, one name at a time, so that every link on the way is seen:
    // a link someone else planted must not lead the tool to a device of their choosing.
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A name after a slash must be in a folder: the kernel refuses "/dev/null/../x" and
    // "/dev/null/" (ENOTDIR), and so do we, rather than read ".." as a step back in the text.
    if (path.endsWith(QLatin1Char('/')))
        pending << QStringLiteral(".");
    QString done;          // the real path so far; empty is the root
    bool inFolder = true;  // done is a folder
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (!inFolder) {
            const Said system = systemError(ENOTDIR);
            *why = Said::plain(path + QStringLiteral(": ")) + system;
            return {};
        }
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            done.truncate(qMax(0, int(done.lastIndexOf(QLatin1Char('/')))));
            continue;
        }
        const QString next = done + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(next);
        struct stat st {};
        if (::lstat(encoded.constData(), &st) != 0) {
            const Said system = systemError(errno);
            *why = Said::plain(next + QStringLiteral(": ")) + system;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            inFolder = S_ISDIR(st.st_mode);
            continue;
        }
        if (!ownedByUserOrRoot(st)) {
            *why = Said::translate("DevicePath",
                                   "the link %1 belongs to %2, neither you nor root; not followed")
                       .arg(next, ownerName(st.st_uid));
            return {};
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(encoded.constData(), target, sizeof target);
        if (++links > kMaxLinks || length <= 0 || length >= ssize_t(sizeof target)) {
            const Said system = systemError(length < 0 ? errno : ELOOP);
            *why = Said::plain(next + QStringLiteral(": ")) + system;
            return {};
        }
        const QString text = QFile::decodeName(QByteArray(target, length));
        if (text.startsWith(QLatin1Char('/')))
            done.clear();
        pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    const QString device = done.isEmpty() ? QStringLiteral("/") : done;
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0) {
        const Said system = systemError(errno);
        *why = Said::plain(device + QStringLiteral(": ")) + system;
        return {};
    }
    if (S_ISCHR(st.st_mode) && !ownedByUserOrRoot(st)) {
        *why = Said::translate("DevicePath", "%1 belongs to %2, neither you nor root; not opened")
                   .arg(device, ownerName(st.st_uid));
        return {};
    }
    if (!isTerminalDevice(device, why))
        return {};
    return device;
}
