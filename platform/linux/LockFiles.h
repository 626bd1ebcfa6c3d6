#pragma once
// The Linux conventions a port claim follows, for the claim itself and for tests and benchmarks
// that make or look for holders of a device (platform/linux/PortClaim.cpp).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
