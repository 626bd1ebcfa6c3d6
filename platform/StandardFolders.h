#pragma once
// The folders where a user's and a lab's files belong by the system's convention. On Linux the
// XDG folders; on Windows the known folders (%APPDATA%, %PROGRAMDATA%, %LOCALAPPDATA%).

#include <QString>
#include <QStringList>

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config; %APPDATA%.
QString userConfigFolder();

// The machine's configuration folders, the one that weighs most first: $XDG_CONFIG_DIRS, else
// /etc/xdg; %PROGRAMDATA%.
QStringList machineConfigFolders();

// The user's folder for what the tool keeps between runs: $XDG_STATE_HOME, else
// ~/.local/state; %LOCALAPPDATA%.
QString userStateFolder();
// That folder as a user of the system spells it: $XDG_STATE_HOME; %LOCALAPPDATA%.
QString userStateFolderSpelled();

// The home folder, also where HOME is unset or unusable.
QString userHomePath();
