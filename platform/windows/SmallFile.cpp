/*
 * Reads small files whole and writes them whole, reporting how each attempt ended as an outcome.
 * The three read functions differ only in what they ask of readFile: whether permissions are
 * checked, and whether a link at the name is followed. The file's type, size and content all come
 * from one open handle, so the file examined is the file read. Writing goes to a new file beside
 * the target, which is flushed, closed and then renamed to the target's name, so a failure before
 * the rename leaves the old content as it was.
 */
#include "platform/SmallFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include "platform/Language.h"
#include "platform/windows/Errors.h"
#include "platform/windows/Security.h"

namespace {

using Outcome = SmallFileRead::Outcome;

// Opens path for reading: a folder too (to tell it apart), never blocking on what is there.
HANDLE openForReading(const QString& path, DWORD flags = 0) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. READ_CONTROL lets the
    // access list be read through the handle. Full sharing means others may still change the file
    // while it is open.
    return CreateFileW(nativePath(path).c_str(), GENERIC_READ | READ_CONTROL,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// Bytes come only with Outcome::Read; an empty file is Read with no bytes.
SmallFileRead readFile(const QString& path, qint64 maxSize, bool trusted, bool followLink = true) {
    SmallFileRead result;
    const Handle file(openForReading(path, followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        result.error = errnoOf(error);
        result.outcome = result.error == ENOENT ? Outcome::Missing : Outcome::Unreadable;
        return result;
    }
    // Opened without following, the handle is the link's own, so its attributes show the reparse
    // point.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!followLink &&
        GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        result.outcome = Outcome::Link;
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        result.outcome = Outcome::NotRegular;
        return result;
    }
    if (!GetFileInformationByHandle(file.get(), &info)) {
        result.outcome = Outcome::Unreadable;
        result.error = errnoOf(GetLastError());
        return result;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        result.outcome = Outcome::Folder;
        return result;
    }
    // Whoever may write to a folder can swap the file in it, so the folders count as well. This
    // comes before the read, so a refused file's content is never returned.
    if (trusted) {
        // The file itself, then every folder above it up to the drive's root.
        QString why = othersMayWrite(file.get(), false);
        QString folder = QFileInfo(path).absolutePath();
        // Stops at the first problem. For C:/a/b/c.txt it looks at C:/a/b, C:/a, then C:/. A
        // folder that cannot be opened counts as unsafe.
        while (why.isEmpty()) {
            const Handle dir(openForReading(folder));
            if (!dir.valid()) {
                why = Language::fill(Language::translate("SmallFile", "the folder %1: %2"), folder,
                                     windowsMessage(GetLastError()));
                result.unsafeFolder = true;
                break;
            }
            if (const QString unsafe = othersMayWrite(dir.get(), true); !unsafe.isEmpty()) {
                why = Language::fill(Language::translate("SmallFile", "the folder %1: %2"), folder,
                                     unsafe);
                result.unsafeFolder = true;
                break;
            }
            const QString up = QFileInfo(folder).path();
            if (up == folder || QDir(folder).isRoot())
                break;
            folder = up;
        }
        if (!why.isEmpty()) {
            result.outcome = Outcome::Unsafe;
            result.unsafe = why;
            return result;
        }
    }
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. A file of exactly
    // maxSize still passes.
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxSize) {
        result.outcome = Outcome::TooLarge;
        return result;
    }
    result.bytes.resize(qsizetype(size));
    DWORD got = 0;
    if (!ReadFile(file.get(), result.bytes.data(), DWORD(size), &got, nullptr)) {
        result.outcome = Outcome::Unreadable;
        result.error = errnoOf(GetLastError());
        result.bytes.clear();
    } else if (qint64(got) != size) {
        // The file shrank after its size was taken; the partial content is dropped.
        result.outcome = Outcome::Changed;
        result.bytes.clear();
    } else {
        result.outcome = Outcome::Read;
    }
    return result;
}

}  // namespace

void failWritesPastSizeLimit() {}

SmallFileRead readSmallFile(const QString& path, qint64 maxSize) {
    return readFile(path, maxSize, false);
}

SmallFileRead readTrustedFile(const QString& path, qint64 maxSize) {
    return readFile(path, maxSize, true);
}

// A link ends as Outcome::Link, before permissions are looked at.
SmallFileRead readOwnFile(const QString& path, qint64 maxSize) {
    return readFile(path, maxSize, true, false);
}

FileWrite writeWholeFile(const QString& path, QByteArrayView bytes, FileAccess access,
                         Existing keep) {
    FileWrite result;
    const auto failed = [&](DWORD error) {
        result.outcome = FileWrite::Outcome::Failed;
        result.why = windowsMessage(error);
        return result;
    };
    const std::wstring target = nativePath(path);
    // These are the attributes of a link itself, not of what it points to.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        QString why;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            why = Language::translate("SmallFile",
                                      "it is a link (a reparse point), which is never written "
                                      "through");
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            why = Language::translate("SmallFile", "it is a folder");
        if (!why.isEmpty()) {
            result.outcome = FileWrite::Outcome::Refused;
            result.why = why;
            return result;
        }
        // An early answer that spares the write; the rename below settles it for a file that
        // appears meanwhile.
        if (keep == Existing::Keep) {
            result.outcome = FileWrite::Outcome::Exists;
            result.why = QStringLiteral("a file is there already");
            return result;
        }
    }
    std::wstring temporary;
    Handle file;
    // The user's alone: an access list of its own, nothing passed on from the folder.
    OwnUserOnly ownerOnly;
    if (access == FileAccess::OwnerOnly && !ownerOnly.ok)
        return failed(GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED);
    SECURITY_ATTRIBUTES* security =
        access == FileAccess::OwnerOnly ? &ownerOnly.attributes : nullptr;
    // CREATE_NEW fails on a name in use, and only that is tried again. The suffix is a 40-bit
    // number in base 36, at most 8 characters: 35 turns a.ini into a.ini.z.
    for (int attempt = 0; !file.valid() && attempt < 100; ++attempt) {
        temporary = target + L'.' +
                    QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffULL, 36)
                        .toStdWString();
        file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS)
            return failed(GetLastError());
    }
    if (!file.valid())
        return failed(ERROR_FILE_EXISTS);
    // The handle is closed first: it shares nothing, so the file could not be deleted while open.
    const auto discard = [&](DWORD error) {
        file.reset();
        DeleteFileW(temporary.c_str());
        return failed(error);
    };
    DWORD written = 0;
    // A short write may leave no error code, and is then reported as a full disk.
    if (!bytes.isEmpty() &&
        (!WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) ||
         written != DWORD(bytes.size())))
        return discard(GetLastError() ? GetLastError() : ERROR_HANDLE_DISK_FULL);
    // The content must reach the disk before the name points to it.
    if (!FlushFileBuffers(file.get()))
        return discard(GetLastError());
    // The unshared handle would also block the rename.
    file.reset();
    // A rename replaces whatever stands at the name, a link planted since included, and never
    // follows it.
    const DWORD replacing = keep == Existing::Keep ? 0 : MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(temporary.c_str(), target.c_str(), replacing | MOVEFILE_WRITE_THROUGH)) {
        // Kept before DeleteFileW can overwrite it.
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            result.outcome = FileWrite::Outcome::Exists;
            result.why = QStringLiteral("a file is there already");
            return result;
        }
        return failed(error);
    }
    result.outcome = FileWrite::Outcome::Written;
    return result;
}
