#include "platform/windows/Security.h"

#include <aclapi.h>

#include "platform/Language.h"

namespace {

// A security descriptor LocalFree'd on every way out.
struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    // owner and dacl point into sd, so they are valid only while this object lives.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    DWORD error = ERROR_SUCCESS;
    Descriptor(HANDLE handle, SECURITY_INFORMATION what) {
        error = GetSecurityInfo(handle, SE_FILE_OBJECT, what, &owner, nullptr, &dacl, nullptr, &sd);
    }
    ~Descriptor() { LocalFree(sd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

}  // namespace

QString ownerOf(HANDLE handle, bool* trusted) {
    const Descriptor d(handle, OWNER_SECURITY_INFORMATION);
    if (d.error != ERROR_SUCCESS || !d.owner) {
        if (trusted)
            *trusted = false;
        return {};
    }
    if (trusted)
        *trusted = trustedOwner(d.owner);
    return accountName(d.owner);
}

QString othersMayWrite(HANDLE handle, bool folder) {
    const Descriptor d(handle, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    if (d.error != ERROR_SUCCESS)
        return windowsMessage(d.error);
    if (d.owner && !trustedOwner(d.owner))
        return Language::fill(
            Language::translate("SmallFile",
                                "it belongs to %1, neither an administrator nor the reader"),
            accountName(d.owner));
    if (!d.dacl)
        return Language::translate("SmallFile",
                                   "it has no access list: every user may write to it");
    const DWORD fileWrites = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE |
                             GENERIC_WRITE | GENERIC_ALL;
    const DWORD folderWrites =
        FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
    const DWORD writes = folder ? folderWrites : fileWrites;
    for (DWORD i = 0; i < d.dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(d.dacl, i, &ace))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & writes) == 0 || trustedOwner(sid) ||
            IsWellKnownSid(sid, WinCreatorOwnerSid))
            continue;
        return Language::fill(Language::translate("SmallFile", "%1 may write to it"),
                              accountName(sid));
    }
    return {};
}

OwnUserOnly::OwnUserOnly() {
    if (sid.isEmpty())
        return;
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    // Protected: nothing the folder would pass on is added to it.
    ok = SetEntriesInAclW(1, &access, nullptr, &acl) == ERROR_SUCCESS &&
         InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
         SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
         SetSecurityDescriptorOwner(&sd, sid.data(), FALSE);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &sd;
    attributes.bInheritHandle = FALSE;
}

OwnUserOnly::~OwnUserOnly() {
    LocalFree(acl);
}
