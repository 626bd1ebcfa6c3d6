#pragma once
// Claims on a serial device by the conventions Linux programs share: UUCP lock files, flock and
// the exclusive mode (TIOCEXCL). A device claimed by any of them belongs to its holder.

#include <QByteArray>
#include <QString>
#include <QStringList>

// This process's claim on one device: an flock on a descriptor of its own, held until released.
class TPortClaim {
public:
    TPortClaim() = default;
    ~TPortClaim() { release(); }
    TPortClaim(const TPortClaim&) = delete;
    TPortClaim& operator=(const TPortClaim&) = delete;

    // Takes device unless it is missing, no serial device, not ours to open or claimed by another
    // program; reason() then says why. Before anything is opened, a live program's lock file
    // refuses and stays untouched; a dead program's one where the serial library keeps its own
    // is removed, so that the library takes it over.
    bool take(const QString& device);

    // Gives the flock up; the serial library's lock file is the library's to remove.
    void release();

    // True when the device hung the line up (the other end closed, a modem dropped carrier).
    bool hungUp() const;

    // Why the last take failed, in the system's words; empty after a success.
    QString reason() const { return m_reason; }

private:
    bool refuse(const QString& reason);

    int m_fd = -1;
    QString m_reason;
};

// The process id a lock file's bytes name: ASCII, padded or not, alone or followed by names, or
// the 4-byte binary form; 0 when they name none.
qint64 LockFilePid(const QByteArray& bytes);

// Every path where a program may keep a lock file for device, the serial library's first.
QStringList LockFilePaths(const QString& device);

// Where the serial library (QSerialPort) keeps its lock file for device; empty when nowhere.
QString LibraryLockFilePath(const QString& device);

// True while process pid exists, also when it belongs to another user.
bool ProcessAlive(qint64 pid);
