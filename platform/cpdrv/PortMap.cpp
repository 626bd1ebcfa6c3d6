/*
 * Turns a COM port number into the device to open, through links kept in a folder of the user's
 * configuration. Port lookups build the link's path with linkPath() and read the file system
 * afresh, so a changed link counts from the next call. A port with no entry there gets
 * unmappedPortDevice().
 */
#include "platform/cpdrv/PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/rtl/SysUtils.h"

namespace {

QString linkPath(int port) {
    return portMapDir() + QStringLiteral("/COM%1").arg(port);
}

}  // namespace

QString portMapDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/QM7_Cal/ports");
}

QString portDevicePath(int port) {
    const QFileInfo link(linkPath(port));
    // exists() follows the link and is false for a dangling one; without isSymLink() such a port
    // would fall back to the unmapped device.
    if (link.isSymLink() || link.exists()) {
        // The canonical path makes the serial lock file the one other programs use for the
        // device. A dangling link stays as it is, so that opening fails rather than some
        // other port being taken.
        const QString target = link.canonicalFilePath();
        return target.isEmpty() ? link.absoluteFilePath() : target;
    }
    return unmappedPortDevice(port);
}

int portNumber(const QString& name) {
    // COM0 and COM07 do not match; COM22 does, and the range check below turns it into 0.
    static const QRegularExpression kName(QStringLiteral("^COM([1-9][0-9]?)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kName.match(name);
    const int port = match.hasMatch() ? match.captured(1).toInt() : 0;
    return port >= kFirstPort && port <= kLastPort ? port : 0;
}

QString serialByIdDir() {
    const QString dir = qEnvironmentVariable("QM7_CAL_SERIAL_BY_ID");
    return dir.isEmpty() ? QStringLiteral("/dev/serial/by-id") : dir;
}

QString serialByPathDir() {
    const QString dir = qEnvironmentVariable("QM7_CAL_SERIAL_BY_PATH");
    return dir.isEmpty() ? QStringLiteral("/dev/serial/by-path") : dir;
}

QString portLinkPath(int port) {
    return linkPath(port);
}

QString stableDeviceName(const QString& path) {
    const QString device = QFileInfo(path).canonicalFilePath();
    // A dangling name in the folder has an empty canonical path too, and would match an empty
    // device.
    if (device.isEmpty())
        return {};
    const QDir byId(serialByIdDir());
    // QDir::System keeps links to device nodes in the list; sorting by name settles which of
    // several matches wins.
    const QFileInfoList names =
        byId.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& name : names) {
        if (name.canonicalFilePath() == device)
            return name.absoluteFilePath();
    }
    return {};
}

PortMapping portMappingOf(int port) {
    PortMapping mapping;
    const QFileInfo link(linkPath(port));
    if (link.isSymLink()) {
        mapping.kind = link.exists() ? PortMapping::Kind::Link : PortMapping::Kind::DanglingLink;
        mapping.linkTarget = link.symLinkTarget();
    } else if (link.exists()) {
        mapping.kind = PortMapping::Kind::NotALink;
    }
    // For a dangling link this is the link's own path, so deviceExists comes out false.
    mapping.device = portDevicePath(port);
    mapping.deviceExists = QFileInfo::exists(mapping.device);
    return mapping;
}

QString danglingPortLink(int port) {
    const QFileInfo link(linkPath(port));
    return link.isSymLink() && !link.exists() ? link.absoluteFilePath() : QString();
}
