/*
 * Looks up accounts in the user database. userName and ownHome go by the effective user, whereas
 * homeFolder prefers HOME and falls back to the real user's entry. Failed lookups give a
 * substitute or an empty result.
 */
#include "platform/UserIdentity.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

QString userName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    // An unknown user returns 0 with found null, hence both tests; an entry too big for the buffer
    // also ends in the numeric id.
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
    // HOME is ignored here; the entry lies in static storage that later lookups may overwrite.
    const passwd* user = ::getpwuid(::geteuid());
    if (!user || !user->pw_dir || user->pw_dir[0] != '/')
        return {};
    return QFile::decodeName(user->pw_dir);
}

QString homeFolder() {
    const QByteArray given = qgetenv("HOME");
    struct stat st {};
    // A home not made yet is still the home a shell would expand ~ to.
    if (given.startsWith('/') &&
        (::stat(given.constData(), &st) == 0 ? S_ISDIR(st.st_mode) : errno == ENOENT))
        return QFile::decodeName(given);
    // Reached when HOME is unset, relative, not a directory, or unreadable for reasons other than
    // absence.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return QFile::decodeName(found->pw_dir);
}

QString fullNameOf(const QString& user) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (user.isEmpty() ||
        getpwnam_r(QFile::encodeName(user).constData(), &entry, buffer, sizeof buffer, &found) !=
            0 ||
        !found || !found->pw_gecos)
        return {};
    // Only the first comma-separated field counts: "Full Name,Room 5" gives "Full Name".
    return QString::fromUtf8(found->pw_gecos).section(u',', 0, 0).trimmed();
}
