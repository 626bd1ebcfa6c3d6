#include "platform/cpdrv/PortMap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>

#include "platform/vcl/SysUtils.h"

namespace {

QString linkPath(int port) {
    return PortMapDir() + QStringLiteral("/COM%1").arg(port);
}

}  // namespace

QString PortMapDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/QM7_Cal/ports");
}

QString PortDevicePath(int port) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    const QFileInfo link(linkPath(port));
    if (link.isSymLink() || link.exists()) {
        // The canonical path makes the serial lock file the one other programs use for the
        // device. A dangling link stays as it is, so that opening fails rather than some
        // other port being taken.
        const QString target = link.canonicalFilePath();
        return target.isEmpty() ? link.absoluteFilePath() : target;
    }
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}

int PortNumber(const QString& name) {
    static const QRegularExpression kName(QStringLiteral("^COM([1-9][0-9]?)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kName.match(name);
    const int port = match.hasMatch() ? match.captured(1).toInt() : 0;
    return port >= kFirstPort && port <= kLastPort ? port : 0;
}

QString SerialByIdDir() {
    const QString dir = qEnvironmentVariable("QM7_CAL_SERIAL_BY_ID");
    return dir.isEmpty() ? QStringLiteral("/dev/serial/by-id") : dir;
}

QString SerialByPathDir() {
    const QString dir = qEnvironmentVariable("QM7_CAL_SERIAL_BY_PATH");
    return dir.isEmpty() ? QStringLiteral("/dev/serial/by-path") : dir;
}

QString PortLinkPath(int port) {
    return linkPath(port);
}

QString Printable(const QString& text) {
    QString out;
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7f && code < 0xa0))
            out += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString StableDeviceName(const QString& path) {
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return {};
    const QDir byId(SerialByIdDir());
    const QFileInfoList names =
        byId.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& name : names) {
        if (name.canonicalFilePath() == device)
            return name.absoluteFilePath();
    }
    return {};
}

PortMapping PortMappingOf(int port) {
    PortMapping mapping;
    const QFileInfo link(linkPath(port));
    if (link.isSymLink()) {
        mapping.kind = link.exists() ? PortMapping::Kind::Link : PortMapping::Kind::DanglingLink;
        mapping.linkTarget = link.symLinkTarget();
    } else if (link.exists()) {
        mapping.kind = PortMapping::Kind::NotALink;
    }
    mapping.device = PortDevicePath(port);
    mapping.deviceExists = QFileInfo::exists(mapping.device);
    return mapping;
}

bool MapPort(int port, const QString& device, QString* target, QString* why) {
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0) {
        *why = device + QStringLiteral(": ") + SysErrorMessage(errno);
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        *why = device + QStringLiteral(": not a character device");
        return false;
    }
    const QString final = linkPath(port);
    struct stat present {};
    if (::lstat(QFile::encodeName(final).constData(), &present) == 0 && !S_ISLNK(present.st_mode)) {
        *why = final + QStringLiteral(": not a link; left alone");
        return false;
    }
    const QString dir = PortMapDir();
    if (!QDir().mkpath(dir)) {
        *why = dir + QStringLiteral(": cannot create the folder");
        return false;
    }
    const QString stable = StableDeviceName(device);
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

bool UnmapPort(int port, QString* why) {
    const QString path = linkPath(port);
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0) {
        *why = errno == ENOENT
                   ? QStringLiteral("COM%1 has no link in %2").arg(port).arg(PortMapDir())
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

QString DanglingPortLink(int port) {
    const QFileInfo link(linkPath(port));
    return link.isSymLink() && !link.exists() ? link.absoluteFilePath() : QString();
}
