#pragma once
// Claims on a serial device by the conventions Linux programs share: UUCP lock files, flock and
// the exclusive mode (TIOCEXCL). A device claimed by any of them belongs to its holder. Made in
// platform/linux/PortClaim.cpp; on Windows the exclusive open is the claim (README: Porting).

#include <QByteArray>
#include <QString>
#include <QStringList>

// This process's claim on one device: an flock on a descriptor of its own, held until released.
class PortClaim {
public:
    PortClaim() = default;
    ~PortClaim() { release(); }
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

    // Why the last take failed, in the system's words; empty after a success.
    QString reason() const { return m_reason; }

    // What the serial library should open: the device, or a private link to it when a dead lock
    // file under the device's own name could not be removed (the library would refuse there).
    QString openPath() const { return m_openPath; }

    // After a successful take, what the user should know although the port was taken (a stale
    // lock file left in place); empty when nothing.
    QString notice() const { return m_notice; }

    // True when the device is a pseudo-terminal, which keeps an exclusive mode past the last
    // close of its holder while its other end lives.
    bool pseudoTerminal() const { return m_pseudoTerminal; }

private:
    bool refuse(const QString& reason);
    bool staleExclusiveMode(unsigned long long rdev, QString* holder);
    bool linkPrivately(const QString& device);

    int m_fd = -1;
    bool m_pseudoTerminal = false;
    QString m_reason;
    QString m_notice;
    QString m_openPath;
    QString m_privateDir;  // holds the private link, removed at release
};

// The process id a lock file's bytes name: ASCII, padded or not, alone or followed by names, or
// the 4-byte binary form; 0 when they name none.
qint64 lockFilePid(const QByteArray& bytes);

// Every name device goes by: links (the port map's), each link in the stable-name folders
// (by-id, by-path) that leads to it, and the device itself.
QStringList deviceNames(const QString& device, const QStringList& links = {});

// Every path where a program may keep a lock file for device under any of its names, in the
// manglings the common programs use, the serial library's first.
QStringList lockFilePaths(const QString& device, const QStringList& links = {});

// Where the serial library (QSerialPort) keeps its lock file for device; empty when nowhere.
QString libraryLockFilePath(const QString& device);

// True while process pid exists, also when it belongs to another user.
bool processAlive(qint64 pid);

// The processes other than this one that have the character device rdev open; only those this
// user may look at.
QList<qint64> deviceHolders(unsigned long long rdev);
