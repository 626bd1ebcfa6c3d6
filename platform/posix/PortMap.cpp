// The port map's links made and removed with the system's own calls: a link is only ever
// replaced or removed as a link, never what it points to.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/Language.h"
#include "platform/cpdrv/PortMap.h"
#include "platform/rtl/SysUtils.h"

// Ports count from 1 and the device numbers from 0, so port 1 gives /dev/ttyS0 and port 21 gives
// /dev/ttyS20. The range is not checked here: port 0 would give /dev/ttyS-1.
QString unmappedPortDevice(int port) {
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

// The texts are matched to the fields of PortWords by position alone, so their order must follow
// its declaration. The heading is filled in here, while the --port error keeps its %1 open for the
// rejected text.
PortWords portWords() {
    return {Language::fill(
                Language::translate("CommandLine", "Port map (%1; COMn without a link is %2):\n"),
                portMapDir(), QStringLiteral("/dev/ttyS<n-1>")),
            QStringLiteral("COMn|DEVICE"),
            Language::translate(
                "CommandLine",
                "Run --run's steps without the window on port COMn (COM1 to COM21), or on the "
                "serial device at the path DEVICE (/dev/ttyUSB0, /dev/serial/by-id/...)."),
            Language::translate(
                "CommandLine",
                "--port: %1 is not a port; ports are COM1 to COM21 or a device's path such as "
                "/dev/ttyUSB0"),
            Language::translate(
                "CommandLine",
                "Make port COMn open DEVICE, a terminal device such as /dev/ttyUSB0 (its "
                "/dev/serial/by-id name is written where it has one)."),
            Language::translate(
                "CommandLine",
                "With --map: map a character device that is not known as a terminal device."),
            Language::translate("CommandLine",
                                "Remove port COMn's link: it opens /dev/ttyS<n-1> again.")};
}

// On success only target is set, to the path the link now holds; on failure only why is. The
// checks come before the first change, so a refused device or name leaves an existing link as it
// was.
bool mapPort(int port, const QString& device, QString* target, QString* why) {
    struct stat info {};
    // stat follows links, so a /dev/serial/by-id name is judged by the device behind it, and a
    // dangling one fails here.
    if (::stat(QFile::encodeName(device).constData(), &info) != 0) {
        *why = Language::fill(QStringLiteral("%1: %2"), device, SysErrorMessage(errno));
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        *why = Language::fill(Language::translate("PortMap", "%1: not a character device"), device);
        return false;
    }
    const QString final = portLinkPath(port);
    struct stat present {};
    // lstat looks at the name itself. Without this check the rename below would silently replace a
    // regular file of that name. A failed lstat, as for a port not yet mapped, goes on.
    if (::lstat(QFile::encodeName(final).constData(), &present) == 0 && !S_ISLNK(present.st_mode)) {
        *why = Language::fill(Language::translate("PortMap", "%1: not a link; left alone"), final);
        return false;
    }
    const QString dir = portMapDir();
    if (!QDir().mkpath(dir)) {
        *why = Language::fill(Language::translate("PortMap", "%1: cannot create the folder"), dir);
        return false;
    }
    const QString stable = stableDeviceName(device);
    // A link's relative text is resolved from the link's own folder, so the fallback is an
    // absolute path: ttyUSB0 given from within /dev is written as /dev/ttyUSB0.
    const QString written = stable.isEmpty() ? QFileInfo(device).canonicalFilePath() : stable;

    // A link made aside and renamed into place: a copy of the tool opening the port meanwhile
    // finds either the old link or the new one, never none.
    const QByteArray temporary =
        QFile::encodeName(dir + QStringLiteral("/.COM%1.%2").arg(port).arg(::getpid()));
    ::unlink(temporary.constData());
    // Both names lie in one folder, so the rename stays within one file system. The message is
    // built before the clean-up, whose unlink could overwrite errno.
    if (::symlink(QFile::encodeName(written).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), QFile::encodeName(final).constData()) != 0) {
        *why = Language::fill(QStringLiteral("%1: %2"), final, SysErrorMessage(errno));
        ::unlink(temporary.constData());
        return false;
    }
    *target = written;
    return true;
}

bool unmapPort(int port, QString* why) {
    const QString path = portLinkPath(port);
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // Since lstat does not follow the link, one whose device is unplugged can still be removed.
    if (::lstat(name.constData(), &info) != 0) {
        *why = errno == ENOENT
                   ? Language::fill(Language::translate("PortMap", "COM%1 has no link in %2"), port,
                                    portMapDir())
                   : Language::fill(QStringLiteral("%1: %2"), path, SysErrorMessage(errno));
        return false;
    }
    if (!S_ISLNK(info.st_mode)) {
        *why = Language::fill(Language::translate("PortMap", "%1: not a link; left alone"), path);
        return false;
    }
    // unlink removes the link itself, never what it points to.
    if (::unlink(name.constData()) != 0) {
        *why = Language::fill(QStringLiteral("%1: %2"), path, SysErrorMessage(errno));
        return false;
    }
    return true;
}
