#pragma once
// This process's claim on a serial device, by the conventions the system's programs share. On
// Linux (platform/linux/PortClaim.cpp): UUCP lock files, flock and the exclusive mode (TIOCEXCL);
// a device claimed by any of them belongs to its holder. On Windows the exclusive open is the
// claim.

#include <QString>
#include <QStringList>
#include <memory>

// This process's claim on one device, held until released.
class PortClaim {
public:
    PortClaim();
    ~PortClaim();
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // Takes device unless it is missing, no serial device, not ours to open or claimed by another
    // program; reason() then says why. links are other names of the device (the port map's
    // link): a lock file under any name of the device counts. Before anything is opened, a live
    // program's lock file refuses and stays untouched; a dead program's one where the serial
    // library keeps its own is removed, so that the library takes it over.
    bool take(const QString& device, const QStringList& links = {});

    // Gives the flock up; the serial library's lock file is the library's to remove.
    void release();

    // True when the device hung the line up (the other end closed, a modem dropped carrier).
    bool hungUp() const;

    // Why the last take failed, in the system's words; empty after a success. In English, as the
    // record keeps it; shownReason() is the same as the user reads it.
    QString reason() const;
    QString shownReason() const;

    // What the serial library should open: the device, or a private link to it when a dead lock
    // file under the device's own name could not be removed (the library would refuse there).
    QString openPath() const;

    // After a successful take, what the user should know although the port was taken (a stale
    // lock file left in place); empty when nothing.
    QString notice() const;

    // True when the device is a pseudo-terminal, which keeps an exclusive mode past the last
    // close of its holder while its other end lives.
    bool pseudoTerminal() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
