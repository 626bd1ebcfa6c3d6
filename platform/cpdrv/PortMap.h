#pragma once
// Where serial port number n lives on this machine, and how the user changes that.

#include <QString>

struct Said;

// The ports the window offers: COM1 to COM21.
constexpr int kFirstPort = 1;
constexpr int kLastPort = 21;

// The port-map folder: $XDG_CONFIG_HOME/QM7_Cal/ports (default ~/.config/QM7_Cal/ports).
QString portMapDir();

// The device for port n: the target of the link COM<n> in the port-map folder, resolved to its
// canonical path, else /dev/ttyS<n-1> (COM1 is ttyS0).
QString portDevicePath(int port);

// The port number of "COM1" to "COM21" (any case), else 0.
int portNumber(const QString& name);

// The folder of stable device names, /dev/serial/by-id; the environment variable
// QM7_CAL_SERIAL_BY_ID names another one, so that tests can fake an adapter's stable name.
QString serialByIdDir();

// The folder of the devices' names by where they are plugged in, /dev/serial/by-path; the
// environment variable QM7_CAL_SERIAL_BY_PATH names another one for tests.
QString serialByPathDir();

// The stable name in serialByIdDir() that leads to the same device as path, else empty.
QString stableDeviceName(const QString& path);

// How port n is mapped right now.
struct PortMapping {
    enum class Kind { Default, Link, DanglingLink, NotALink };
    Kind kind = Kind::Default;
    QString linkTarget;  // what the link holds, for a link
    QString device;      // what the tool opens: portDevicePath(n)
    bool deviceExists = false;
};
PortMapping portMappingOf(int port);

// The system's part, in platform/<system>/PortMap.cpp.
// The device of port n without a link: /dev/ttyS<n-1> on Linux, \\.\COM<n> on Windows.
QString unmappedPortDevice(int port);
// The command line's words for what names a port on this system, in the chosen language: the
// heading of --ports's map, what --port takes, its refusal of anything else (%1: what was
// given), and what --map, --force and --unmap do here.
struct PortWords {
    QString mapHeading;
    QString portValue;
    QString portHelp;
    QString notAPort;
    QString mapHelp;
    QString forceHelp;
    QString unmapHelp;
};
PortWords portWords();

// Made and removed with the system's calls.
// Points port n's link at device, which must be an existing character device; the stable name is
// written where one leads to it, else the canonical path. Replaces an earlier link atomically.
// On success target is what the link now holds; on failure why says so and nothing changed.
bool mapPort(int port, const QString& device, QString* target, QString* why);

// Removes port n's link (only a link, never what it points to). On failure why says so and
// nothing changed.
bool unmapPort(int port, QString* why);

// Where port n's link is or would be in the port-map folder.
QString portLinkPath(int port);

// The link COM<n> in the port-map folder when it points to nothing; empty otherwise.
QString danglingPortLink(int port);

// Made with the system's calls, in platform/linux/DevicePath.cpp.
// Whether device is a terminal device (a serial port, a pseudo-terminal, a console) by the
// kernel's list of terminal drivers, found without opening it: opening some character devices
// does something by itself. On false why says what it is instead, and characterDevice whether it
// is a character device all the same (which the port map can map, as a serial device the
// kernel's list does not know).
bool isTerminalDevice(const QString& device, Said* why, bool* characterDevice = nullptr);

// The device that path, given on the command line, names: resolved link by link, every link on
// the way and the device itself belonging to the user or root, and a terminal device. Empty when
// refused, with why saying so.
QString namedDevice(const QString& path, Said* why);
