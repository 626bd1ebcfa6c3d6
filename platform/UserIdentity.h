#pragma once
// Who the tool runs as, from the system's user database rather than the environment, which
// differs between a desktop session, su -, cron and remote shells.

#include <QString>
#include <optional>

// The login name of the user this process acts for; its number when the database has no name.
QString userName();

// The home folder of the named user; nothing when there is no such user.
std::optional<QString> homeOf(const QString& user);

// The home folder of the user this process acts for; empty when the database gives none.
QString ownHome();

// The home folder as a shell user means it: $HOME when it is an absolute path to a folder or to
// nothing yet, else (unset, empty, relative, a file) the user database's for the real user, as
// cron, a service or env -i leave it; empty when neither gives one.
QString homeFolder();

// The full name the user database gives the named user (its GECOS field up to the first comma);
// empty when there is no such user or no name.
QString fullNameOf(const QString& user);
