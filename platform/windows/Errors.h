#pragma once
// What the Windows files share: the system's words for an error, errno for the neutral headers'
// error numbers, the user's SID and a handle closed on every way out.

#include <windows.h>

#include <QByteArray>
#include <QString>
#include <string>

// The system's own words (FormatMessageW) for a Win32 error code, without the line break.
QString windowsMessage(DWORD error);

// The errno the neutral headers report for a Win32 error code.
int errnoOf(DWORD error);

// The SID of the user this process acts for (its token's user), as bytes; empty when unknown.
QByteArray currentUserSid();
// Whether sid is this user's, SYSTEM's, the Administrators group's or the Windows installer's:
// those who may plant anything anyway.
bool trustedOwner(PSID sid);
// The S-1-5-... text of a SID.
QString sidText(PSID sid);
// DOMAIN\name of a SID, or its S-1-5-... text when it has no name.
QString accountName(PSID sid);

// A handle closed on every way out.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_h(other.release()) {}
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (valid())
            CloseHandle(m_h);
        m_h = h;
    }
    HANDLE release() {
        HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE m_h;
};

// A path as Win32 takes it: native separators, NUL-terminated.
std::wstring nativePath(const QString& path);
