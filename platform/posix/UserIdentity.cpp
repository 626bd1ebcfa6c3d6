#include "platform/UserIdentity.h"

#include <pwd.h>
#include <unistd.h>

#include <QFile>

QString userName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(geteuid());
}

std::optional<QString> homeOf(const QString& user) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r(QFile::encodeName(user).constData(), &entry, buffer, sizeof buffer, &found) !=
            0 ||
        !found)
        return std::nullopt;
    return QFile::decodeName(found->pw_dir);
}

QString ownHome() {
    const passwd* user = ::getpwuid(::geteuid());
    if (!user || !user->pw_dir || user->pw_dir[0] != '/')
        return {};
    return QFile::decodeName(user->pw_dir);
}
