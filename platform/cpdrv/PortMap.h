#pragma once
// Where serial port number n lives on this machine.

#include <QString>

// The port-map folder: $XDG_CONFIG_HOME/QM7_Cal/ports (default ~/.config/QM7_Cal/ports).
QString PortMapDir();

// The device for port n: the target of the link COM<n> in the port-map folder, resolved to its
// canonical path, else /dev/ttyS<n-1> (COM1 is ttyS0). On Windows, COM<n>.
QString PortDevicePath(int port);

// The link COM<n> in the port-map folder when it points to nothing; empty otherwise.
QString DanglingPortLink(int port);
