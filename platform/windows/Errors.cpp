/*
 * Translates between Win32 and the rest of the program: error codes become readable text or errno
 * values, and SIDs become bytes, a yes-or-no verdict or a name. The verdict in trustedOwner
 * compares a given SID with the one currentUserSid reads from the process token, then with fixed
 * system identities. Nothing is cached between calls except one constant SID string, and the
 * functions need no set order.
 */
#include "platform/windows/Errors.h"

#include <sddl.h>

#include <QDir>
#include <cerrno>
#include <string>

QString windowsMessage(DWORD error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are,
    // because no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    if (message.isEmpty())
        message = QStringLiteral("Windows error %1").arg(error);
    return message;
}

int errnoOf(DWORD error) {
    // Several codes may share one errno, and callers rely on the grouping: diskFull compares with
    // ENOSPC alone, so both disk-full codes must lead there.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        // Another program opened the file without sharing it, or locked the range.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_PRIVILEGE_NOT_HELD:
            return EPERM;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
            return EINVAL;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_TIMEOUT:
        case WAIT_TIMEOUT:
            return ETIMEDOUT;
        case ERROR_BROKEN_PIPE:
            return EPIPE;
        default:
            // Any code not listed becomes EIO, even ERROR_SUCCESS, so a caller must know that a
            // call failed before asking.
            return EIO;
    }
}

QByteArray currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    const Handle closer(token);
    DWORD size = 0;
    // The first call only asks for the size, and its failure is expected; size stays 0 if even
    // that went wrong. The second fills the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(qsizetype(size), '\0');
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.constData());
    const DWORD length = GetLengthSid(user->User.Sid);
    // User.Sid points into buffer, so the bytes are copied out before buffer is destroyed.
    return QByteArray(static_cast<const char*>(user->User.Sid), qsizetype(length));
}

bool trustedOwner(PSID sid) {
    if (!sid || !IsValidSid(sid))
        return false;
    // When the user's SID can't be read, the result is empty and only the fixed identities below
    // can match.
    QByteArray self = currentUserSid();
    if (!self.isEmpty() && EqualSid(sid, self.data()))
        return true;
    // Windows' own folders (the drive's root among them) belong to the installer's service.
    static const QString kTrustedInstaller =
        QStringLiteral("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    return IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || sidText(sid) == kTrustedInstaller;
}

QString accountName(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    // On success domainSize no longer counts the terminator, so 0 means there is no domain and the
    // name stands without a backslash.
    if (sid && LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domainSize > 0
                   ? QString::fromWCharArray(domain) + u'\\' + QString::fromWCharArray(name)
                   : QString::fromWCharArray(name);
    wchar_t* text = nullptr;
    if (sid && ConvertSidToStringSidW(sid, &text)) {
        const QString result = QString::fromWCharArray(text);
        LocalFree(text);
        return result;
    }
    return QStringLiteral("an unknown user");
}

QString sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("S-unknown");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// For example, C:/data/a.csv becomes C:\data\a.csv.
std::wstring nativePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}
