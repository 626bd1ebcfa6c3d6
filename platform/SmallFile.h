#pragma once
// A small file read whole, without ever blocking on what sits at its name (a pipe, a device).

#include <QByteArray>
#include <QString>

struct SmallFileRead {
    enum class Outcome { Read, Missing, Unreadable, Folder, NotRegular, TooLarge, Changed };
    Outcome outcome = Outcome::Missing;
    int error = 0;     // errno when Unreadable
    QByteArray bytes;  // when Read
};

// Reads the regular file at path if it holds at most maxSize bytes.
SmallFileRead readSmallFile(const QString& path, qint64 maxSize);
