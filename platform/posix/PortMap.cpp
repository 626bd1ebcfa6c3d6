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

QString unmappedPortDevice(int port) {
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

QString unmappedPortRule() {
    return QStringLiteral("/dev/ttyS<n-1>");
}

bool mapPort(int port, const QString& device, QString* target, QString* why) {
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0) {
        *why = device + QStringLiteral(": ") + SysErrorMessage(errno);
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        *why = device + QStringLiteral(": not a character device");
        return false;
    }
    const QString final = portLinkPath(port);
    struct stat present {};
    if (::lstat(QFile::encodeName(final).constData(), &present) == 0 && !S_ISLNK(present.st_mode)) {
        *why = final + QStringLiteral(": not a link; left alone");
        return false;
    }
    const QString dir = portMapDir();
    if (!QDir().mkpath(dir)) {
        *why = dir + QStringLiteral(": cannot create the folder");
        return false;
    }
    const QString stable = stableDeviceName(device);
    const QString written = stable.isEmpty() ? QFileInfo(device).canonicalFilePath() : stable;

    // A link made aside and renamed into place: a copy of the tool opening the port meanwhile
    // finds either the old link or the new one, never none.
    const QByteArray temporary =
        QFile::encodeName(dir + QStringLiteral("/.COM%1.%2").arg(port).arg(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(written).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), QFile::encodeName(final).constData()) != 0) {
        *why = final + QStringLiteral(": ") + SysErrorMessage(errno);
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
    if (::lstat(name.constData(), &info) != 0) {
        *why = errno == ENOENT
                   ? Language::fill(QStringLiteral("COM%1 has no link in %2"), port, portMapDir())
                   : path + QStringLiteral(": ") + SysErrorMessage(errno);
        return false;
    }
    if (!S_ISLNK(info.st_mode)) {
        *why = path + QStringLiteral(": not a link; left alone");
        return false;
    }
    // unlink removes the link itself, never what it points to.
    if (::unlink(name.constData()) != 0) {
        *why = path + QStringLiteral(": ") + SysErrorMessage(errno);
        return false;
    }
    return true;
}
