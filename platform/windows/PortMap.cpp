// On Windows port n is the system's own COMn: there is no map to keep.
#include "platform/cpdrv/PortMap.h"

#include <QRegularExpression>

#include "platform/Language.h"
#include "platform/windows/Errors.h"
#include "platform/windows/PortNames.h"

QString portBaseName(const QString& device) {
    // The prefix is optional and the number can't begin with 0: \\.\com3 gives COM3, while COM0
    // and COM03 give an empty string.
    static const QRegularExpression kName(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?(COM[1-9][0-9]*)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kName.match(device);
    return match.hasMatch() ? match.captured(1).toUpper() : QString();
}

std::wstring portMarkerName(const QString& device) {
    const QString base = portBaseName(device);
    return base.isEmpty() ? std::wstring()
                          : (QStringLiteral("Global\\QM7_Cal.port.") + base).toStdWString();
}

QString unmappedPortDevice(int port) {
    return QStringLiteral("\\\\.\\COM%1").arg(port);
}

PortWords portWords() {
    const QString noMap =
        Language::translate("CommandLine", "Not on Windows: port COMn is the system's own COMn.");
    return {
        Language::translate("CommandLine", "Ports (each COMn is the system's own \\\\.\\COMn):\n"),
        QStringLiteral("COMn"),
        Language::translate("CommandLine",
                            "Run --run's steps without the window on port COMn (COM1 to COM21)."),
        Language::translate("CommandLine", "--port: %1 is not a port; ports are COM1 to COM21"),
        noMap,
        noMap,
        noMap};
}

bool mapPort(int, const QString&, QString*, QString* why) {
    *why = Language::translate(
        "PortMap", "on Windows COMn is the system's own port; there is no map to change");
    return false;
}

bool unmapPort(int, QString* why) {
    *why = Language::translate(
        "PortMap", "on Windows COMn is the system's own port; there is no map to change");
    return false;
}
