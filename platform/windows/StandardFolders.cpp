// The known folders in place of the XDG ones: settings in the roaming application data
// (%APPDATA%) and, for the whole machine, %PROGRAMDATA%; the record in the local application
// data, which stays on this PC.
#include "platform/StandardFolders.h"

#include <QDir>

#include "platform/windows/KnownFolders.h"

QString knownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder;
}

QString userHomePath() {
    const QString home = knownFolder(FOLDERID_Profile);
    return home.isEmpty() ? QDir::homePath() : home;
}

QString userConfigFolder() {
    return knownFolder(FOLDERID_RoamingAppData);
}

QStringList machineConfigFolders() {
    const QString folder = knownFolder(FOLDERID_ProgramData);
    return folder.isEmpty() ? QStringList() : QStringList{folder};
}

QString userStateFolder() {
    return knownFolder(FOLDERID_LocalAppData);
}

QString userStateFolderSpelled() {
    return QStringLiteral("%LOCALAPPDATA%");
}
