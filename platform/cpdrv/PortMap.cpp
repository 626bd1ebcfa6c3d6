#include "platform/cpdrv/PortMap.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString PortMapDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/QM7_Cal/ports");
}

QString PortDevicePath(int port) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    const QFileInfo link(PortMapDir() + QStringLiteral("/COM%1").arg(port));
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

QString DanglingPortLink(int port) {
    const QFileInfo link(PortMapDir() + QStringLiteral("/COM%1").arg(port));
    return link.isSymLink() && !link.exists() ? link.absoluteFilePath() : QString();
}
