// The durable record on Windows: every folder on the way opened without following a reparse
// point (a link or junction) unless this user, SYSTEM or the Administrators own it, and held
// open without delete sharing, so that nothing on the path is renamed or replaced meanwhile;
// writers serialise on LockFileEx of the companion file; FlushFileBuffers before success.
#include "platform/DurableFile.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/windows/Errors.h"
#include "platform/windows/PortNames.h"
#include "platform/windows/Security.h"

namespace {

constexpr int kMaxLinks = 40;
// The byte range writers lock: far past any end, so that a lock taken on the record itself
// (where no companion can be made) never stands in a reader's way.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

AppendResult lastError() {
    return {errnoOf(GetLastError())};
}

// Opens path without following a reparse point at its last component; no delete sharing.
HANDLE openEntry(const QString& path, DWORD access, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(nativePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, disposition, FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
}

bool attributesOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(h, &info) != 0;
}

// The drive or share a path begins with, and its folders below.
void splitPath(const QString& dir, QString& root, QStringList& parts) {
    const QString path =
        QDir::fromNativeSeparators(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));
    QStringList all = path.split(u'/', Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1String("//")) && all.size() >= 2) {
        root = QStringLiteral("//") + all[0] + u'/' + all[1];
        all = all.mid(2);
    } else if (!all.isEmpty()) {
        root = all.takeFirst();
    }
    parts = all;
}

// Opens the folders of dir one at a time, each held open until folders is destroyed. A reparse
// point owned by this user, SYSTEM or the Administrators is followed; anyone else's is refused,
// so that no one else's link can lead the rows elsewhere. Missing folders are created.
AppendResult openFolder(const QString& dir, bool create, std::vector<Handle>& folders) {
    QString current;
    QStringList parts;
    splitPath(dir, current, parts);
    int links = 0;
    for (const QString& part : parts) {
        current += u'/' + part;
        for (;;) {
            Handle entry(openEntry(current, READ_CONTROL | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS));
            if (!entry.valid()) {
                const DWORD error = GetLastError();
                if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || !create)
                    return {errnoOf(error)};
                if (!CreateDirectoryW(nativePath(current).c_str(), nullptr) &&
                    GetLastError() != ERROR_ALREADY_EXISTS)
                    return lastError();
                if (++links > kMaxLinks)
                    return {ELOOP};
                continue;  // looked at again: someone may have put a link there
            }
            BY_HANDLE_FILE_INFORMATION info{};
            if (!attributesOf(entry.get(), info))
                return lastError();
            if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                bool trusted = false;
                const QString owner = ownerOf(entry.get(), &trusted);
                if (!trusted)
                    return {EPERM, QDir::toNativeSeparators(current), owner};
                if (++links > kMaxLinks)
                    return {ELOOP};
                // Followed, and the folder it leads to held.
                entry.reset(CreateFileW(nativePath(current).c_str(),
                                        READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
                if (!entry.valid() || !attributesOf(entry.get(), info))
                    return lastError();
            }
            if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                return {ENOTDIR};
            folders.push_back(Handle(entry.release()));
            break;
        }
    }
    return {};
}

qint64 sizeOf(HANDLE h) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(h, &size) ? size.QuadPart : -1;
}

int readAt(HANDLE h, qint64 offset, QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at{};
        at.Offset = DWORD(quint64(offset + done) & 0xffffffffu);
        at.OffsetHigh = DWORD(quint64(offset + done) >> 32);
        DWORD got = 0;
        if (!ReadFile(h, bytes.data() + done, DWORD(bytes.size() - done), &got, &at))
            return errnoOf(GetLastError());
        if (got == 0)
            return EIO;
        done += got;
    }
    return 0;
}

ReadAt readerOf(HANDLE h) {
    return [h](qint64 offset, QByteArray& bytes) { return readAt(h, offset, bytes); };
}

int truncateTo(HANDLE h, qint64 size) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
        return errnoOf(GetLastError());
    return 0;
}

// One write at the end; a short one is undone.
int writeAll(HANDLE h, const QByteArray& bytes, qint64 sizeBefore) {
    LARGE_INTEGER at{};
    at.QuadPart = sizeBefore;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN))
        return errnoOf(GetLastError());
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(h, bytes.constData() + done, DWORD(bytes.size() - done), &n, nullptr) ||
            n == 0) {
            const int error =
                n == 0 && GetLastError() == ERROR_SUCCESS ? EIO : errnoOf(GetLastError());
            if (done > 0)
                truncateTo(h, sizeBefore);
            return error;
        }
        done += qsizetype(n);
    }
    return 0;
}

// Why the entry at path could not be opened: a link there named with its owner.
AppendResult refusal(const QString& path, DWORD error) {
    const Handle entry(openEntry(path, READ_CONTROL | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS));
    BY_HANDLE_FILE_INFORMATION info{};
    if (entry.valid() && attributesOf(entry.get(), info)) {
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return {ELOOP, QDir::toNativeSeparators(path), ownerOf(entry.get())};
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return {EISDIR};
    }
    return {errnoOf(error)};
}

// Anything but a regular file (a link, a folder, a device) is refused at once.
AppendResult notRegular(HANDLE h, const QString& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK)
        return {EINVAL};
    if (!attributesOf(h, info))
        return lastError();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {ELOOP, QDir::toNativeSeparators(path), ownerOf(h)};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {EISDIR};
    return {};
}

}  // namespace

DurableFile::DurableFile(QString path, QByteArray header)
    : m_path(std::move(path)), m_header(std::move(header)) {}

AppendResult DurableFile::append(const QByteArray& row) const {
    return append([&row](const QByteArray&) { return row; });
}

AppendResult DurableFile::append(const RowMaker& makeRow) const {
    const QFileInfo info(m_path);
    std::vector<Handle> folders;
    if (AppendResult refused = openFolder(info.absolutePath(), true, folders); refused.error)
        return refused;
    const QString path = info.absoluteFilePath();
    const Handle file(openEntry(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
    if (!file.valid())
        return refusal(path, GetLastError());
    if (AppendResult refused = notRegular(file.get(), path); refused.error)
        return refused;
    const QString lockPath = path + QStringLiteral(".lock");
    Handle lock(openEntry(lockPath, GENERIC_WRITE, OPEN_ALWAYS));
    // In a folder where it cannot be created, the record itself is locked.
    if (!lock.valid() && GetLastError() != ERROR_ACCESS_DENIED)
        return refusal(lockPath, GetLastError());
    if (lock.valid()) {
        if (AppendResult refused = notRegular(lock.get(), lockPath); refused.error)
            return refused;
    }
    const HANDLE locked = lock.valid() ? lock.get() : file.get();
    OVERLAPPED range{};
    range.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(locked, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range))
        return lastError();
    struct Unlock {
        HANDLE h;
        ~Unlock() {
            OVERLAPPED at{};
            at.OffsetHigh = kLockOffsetHigh;
            UnlockFileEx(h, 0, 1, 0, &at);
        }
    } unlock{locked};

    const qint64 size = sizeOf(file.get());
    if (size < 0)
        return lastError();
    const AppendPlan plan = planAppend(readerOf(file.get()), size, m_header);
    if (plan.error)
        return {plan.error};
    const qint64 sizeBefore = size - plan.drop;
    if (plan.drop > 0) {
        if (const int error = truncateTo(file.get(), sizeBefore))
            return {error};
    }
    const QByteArray bytes = plan.before + makeRow(plan.lastRows);
    if (const int error = writeAll(file.get(), bytes, sizeBefore))
        return {error};
    if (!FlushFileBuffers(file.get()))
        return lastError();
    return {};
}

bool DurableFile::holdsOtherShape() const {
    const QFileInfo info(m_path);
    std::vector<Handle> folders;
    if (openFolder(info.absolutePath(), false, folders).error)
        return false;
    const Handle file(openEntry(info.absoluteFilePath(), GENERIC_READ, OPEN_EXISTING));
    if (!file.valid() || notRegular(file.get(), m_path).error)
        return false;
    const qint64 size = sizeOf(file.get());
    return size > 0 &&
           checkFileShape(readerOf(file.get()), size, m_header) == DurableFile::kOtherShape;
}

AppendResult DurableFile::lastRows(std::vector<QByteArray>& rows) const {
    rows.clear();
    const QFileInfo info(m_path);
    std::vector<Handle> folders;
    if (AppendResult refused = openFolder(info.absolutePath(), false, folders); refused.error)
        return refused;
    const QString path = info.absoluteFilePath();
    const Handle file(openEntry(path, GENERIC_READ, OPEN_EXISTING));
    if (!file.valid())
        return refusal(path, GetLastError());
    if (AppendResult refused = notRegular(file.get(), path); refused.error)
        return refused;
    const qint64 size = sizeOf(file.get());
    if (size < 0)
        return lastError();
    QByteArray end;
    qint64 start = 0;
    if (const int error = readFileEnd(readerOf(file.get()), size, 64, end, start))
        return {error};
    rows = wholeLinesOf(end, start);
    return {};
}

namespace {

// The descriptor slot holds the handle: Windows keeps handles within 32 bits.
HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

}  // namespace

StreamedFile::StreamedFile(const QString& path, std::chrono::milliseconds patience)
    : m_patience(patience) {
    const HANDLE h = CreateFileW(nativePath(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = errnoOf(GetLastError());
        return;
    }
    m_fd = static_cast<int>(reinterpret_cast<intptr_t>(h));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        m_error = EISDIR;
        return;
    }
    m_waits = GetFileType(h) == FILE_TYPE_PIPE;
}

StreamedFile::~StreamedFile() {
    if (m_fd != -1)
        CloseHandle(handleOf(m_fd));
}

qint64 StreamedFile::read(char* buffer, qint64 size) {
    if (m_fd == -1 || m_error)
        return -1;
    const HANDLE h = handleOf(m_fd);
    if (m_waits) {
        // A pipe without a writer yet says nothing at all: looked at until the patience ends.
        const auto deadline = std::chrono::steady_clock::now() + m_patience;
        for (;;) {
            DWORD waiting = 0;
            if (!PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr)) {
                if (GetLastError() == ERROR_BROKEN_PIPE)
                    return 0;
                m_error = errnoOf(GetLastError());
                return -1;
            }
            if (waiting > 0)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                m_error = ETIMEDOUT;
                return -1;
            }
            QThread::msleep(10);
        }
    }
    DWORD got = 0;
    if (!ReadFile(h, buffer, DWORD(std::min<qint64>(size, 1 << 20)), &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        m_error = errnoOf(GetLastError());
        return -1;
    }
    return got;
}

bool diskFull(int error) {
    return error == ENOSPC;
}

bool deviceInUse(const QString& device) {
    const std::wstring name = portMarkerName(device);
    if (name.empty() || markerHeldHere(name))
        return false;
    const HANDLE marker = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (!marker)
        return false;
    CloseHandle(marker);
    return true;
}
