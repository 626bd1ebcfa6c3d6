#include "platform/StandardFolders.h"

#include <QDir>

#include "platform/UserIdentity.h"

namespace {

// The folders of an XDG variable, or its default; folders that are not absolute do not count.
QStringList xdgFolders(const char* variable, const QString& fallback) {
    QStringList folders;
    for (const QString& folder : qEnvironmentVariable(variable).split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders << folder;
    }
    return folders.isEmpty() ? QStringList{fallback} : folders;
}

}  // namespace

QString userHomePath() {
    // Without a usable HOME, the user database's home rather than /.
    const QString folder = homeFolder();
    return folder.isEmpty() ? QDir::homePath() : folder;
}

QString userConfigFolder() {
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    return QDir::isAbsolutePath(home) ? home : userHomePath() + QStringLiteral("/.config");
}

QStringList machineConfigFolders() {
    return xdgFolders("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
}

QString userStateFolder() {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    return QDir::isAbsolutePath(state) ? state : userHomePath() + QStringLiteral("/.local/state");
}

QString userStateFolderSpelled() {
    return QStringLiteral("$XDG_STATE_HOME");
}
