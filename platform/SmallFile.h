#pragma once
// A small file read whole, without ever blocking on what sits at its name (a pipe, a device), and
// a file written whole, never through a name someone else put in its place.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct SmallFileRead {
    enum class Outcome {
        Read,
        Missing,
        Unreadable,
        Folder,
        NotRegular,
        Link,  // readOwnFile only
        TooLarge,
        Changed,
        Unsafe
    };
    Outcome outcome = Outcome::Missing;
    int error = 0;              // errno when Unreadable
    QByteArray bytes;           // when Read
    QString unsafe;             // when Unsafe: who else could have written it, in a few words
    bool unsafeFolder = false;  // when Unsafe: because of a folder on its path, not the file
};

// Reads the regular file at path if it holds at most maxSize bytes.
SmallFileRead readSmallFile(const QString& path, qint64 maxSize);

// readSmallFile for a file that tells the tool what to do: Unsafe when a user other than root and
// the reader could have written it, through the file itself or any folder on its path (as ssh
// and sudo judge their own files).
SmallFileRead readTrustedFile(const QString& path, qint64 maxSize);

// readTrustedFile for a file the tool itself keeps: a symbolic link at path is never followed.
SmallFileRead readOwnFile(const QString& path, qint64 maxSize);

// From now on a write past the process's file-size limit fails (EFBIG) instead of ending the
// process; Windows has no such limit.
void failWritesPastSizeLimit();

struct FileWrite {
    enum class Outcome { Written, Refused, Exists, Failed };
    Outcome outcome = Outcome::Failed;
    QString why;  // when not Written: the reason, in a few words
};

// Puts bytes at path whole: written under a new name beside it, on the disk, then renamed over
// it, so that nothing partial is ever seen there. Refused, with path untouched, when path is a
// symbolic link or, in a sticky folder, a file of another user: the file is never written through
// a name the caller did not make.
// Whom the file written may be read and written by: as the file it replaces (else as a new file
// is), or the user alone whatever the file it replaces allowed.
// Whether a file already at path is replaced; Keep answers Exists and leaves it, even one made
// while the bytes were written.
enum class FileAccess { AsBefore, OwnerOnly };
enum class Existing { Replace, Keep };
FileWrite writeWholeFile(const QString& path, QByteArrayView bytes,
                         FileAccess access = FileAccess::AsBefore,
                         Existing existing = Existing::Replace);
