#pragma once
// Who besides this user, SYSTEM and the Administrators may change a file or a folder.

#include <QString>

#include "platform/windows/Errors.h"

// Why a user other than these could change what handle is open on, in a few words; empty when
// none could. A folder others may only add to is not counted: what they add there belongs to
// them, and the owner of the file read is checked itself.
QString othersMayWrite(HANDLE handle, bool folder);

// The owner of what handle is open on, as DOMAIN\name; empty when unknown. trusted says whether
// it is this user, SYSTEM or the Administrators.
QString ownerOf(HANDLE handle, bool* trusted = nullptr);
