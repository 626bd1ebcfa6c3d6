// On Windows a serial port is COMn, the system's own name; there are no device paths to follow.
#include "platform/Language.h"
#include "platform/TerminalText.h"
#include "platform/cpdrv/PortMap.h"
#include "platform/windows/PortNames.h"

bool isTerminalDevice(const QString& device, Said* why, bool* characterDevice) {
    // The port map maps nothing here.
    if (characterDevice)
        *characterDevice = false;
    if (!portBaseName(device).isEmpty())
        return true;
    *why = Said::translate("DevicePath", "%1 is no serial port; on Windows they are COMn")
               .arg(terminalSafe(device));
    return false;
}

QString namedDevice(const QString& path, Said* why) {
    isTerminalDevice(path, why);
    // Opened only by its COMn name: another name for the port could dodge its claim.
    return {};
}
