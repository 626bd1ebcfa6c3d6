#include "platform/UserIdentity.h"

#include <windows.h>

#include <lm.h>
#include <lmcons.h>

#include <QDir>
#include <QFileInfo>

#include "platform/windows/Errors.h"
#include "platform/windows/KnownFolders.h"

QString userName() {
    wchar_t name[UNLEN + 1];
    DWORD size = UNLEN + 1;
    if (GetUserNameW(name, &size) && size > 1)
        return QString::fromWCharArray(name, int(size - 1));
    // Without a name, the token's SID names the user.
    QByteArray sid = currentUserSid();
    return sid.isEmpty() ? QStringLiteral("unknown") : accountName(sid.data());
}

// Only this user's own profile is known without an administrator's rights.
std::optional<QString> homeOf(const QString& user) {
    if (user.compare(userName(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return ownHome();
}

QString ownHome() {
    return knownFolder(FOLDERID_Profile);
}

QString homeFolder() {
    // The profile the system gives; %USERPROFILE% only when it names an existing folder.
    const QString given = QDir::fromNativeSeparators(qEnvironmentVariable("USERPROFILE"));
    if (QDir::isAbsolutePath(given) && QFileInfo(given).isDir())
        return given;
    return ownHome();
}

// The local account database's full name; an account of a domain is not looked up, which would
// wait on the network.
QString fullNameOf(const QString& user) {
    if (user.isEmpty())
        return {};
    const std::wstring name = user.toStdWString();
    LPBYTE buffer = nullptr;
    if (NetUserGetInfo(nullptr, name.c_str(), 2, &buffer) != NERR_Success || !buffer)
        return {};
    const auto* info = reinterpret_cast<const USER_INFO_2*>(buffer);
    const QString full = info->usri2_full_name
                             ? QString::fromWCharArray(info->usri2_full_name).trimmed()
                             : QString();
    NetApiBufferFree(buffer);
    return full;
}
