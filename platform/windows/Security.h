#pragma once
// Who besides this user, SYSTEM and the Administrators may change a file or a folder.

#include <QByteArray>
#include <QString>

#include "platform/windows/Errors.h"

#include <aclapi.h>

// Why a user other than these could change what handle is open on, in a few words; empty when
// none could. A folder others may only add to is not counted: what they add there belongs to
// them, and the owner of the file read is checked itself.
QString othersMayWrite(HANDLE handle, bool folder);

// The owner of what handle is open on, as DOMAIN\name; empty when unknown. trusted says whether
// it is this user, SYSTEM or the Administrators.
QString ownerOf(HANDLE handle, bool* trusted = nullptr);

// A security descriptor that grants this user alone everything, and nobody anything else: for
// what is made with it (a pipe, a file), ok says whether it could be made.
struct OwnUserOnly {
    QByteArray sid = currentUserSid();
    EXPLICIT_ACCESS_W access{};
    PACL acl = nullptr;
    SECURITY_DESCRIPTOR sd{};
    SECURITY_ATTRIBUTES attributes{};
    bool ok = false;

    OwnUserOnly();
    ~OwnUserOnly();
    OwnUserOnly(const OwnUserOnly&) = delete;
    OwnUserOnly& operator=(const OwnUserOnly&) = delete;
};
